# The OpenGL image views (image drawer, main view, thumbnail), their window
# and its pool, textures, renderers (one per drawing path), kept layer and
# frame stages, the code of theirs that
# needs no OpenGL (pixel kinds, coordinates, the region's hit test), their
# shaders (resources).
list(APPEND OSTREL_GUI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ColourWorker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ColourWorker.h
  ${CMAKE_CURRENT_LIST_DIR}/ContextGlFunctions.h
  ${CMAKE_CURRENT_LIST_DIR}/DrawerWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DrawerWindow.h
  ${CMAKE_CURRENT_LIST_DIR}/DrawerWindowPool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DrawerWindowPool.h
  ${CMAKE_CURRENT_LIST_DIR}/FrameRenderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FrameRenderer.h
  ${CMAKE_CURRENT_LIST_DIR}/FrameState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FrameState.h
  ${CMAKE_CURRENT_LIST_DIR}/FrameTextures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FrameTextures.h
  ${CMAKE_CURRENT_LIST_DIR}/ImageDrawer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImageDrawer.h
  ${CMAKE_CURRENT_LIST_DIR}/ImageDrawerMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImageDrawerMain.h
  ${CMAKE_CURRENT_LIST_DIR}/ImageDrawerThumbnail.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImageDrawerThumbnail.h
  ${CMAKE_CURRENT_LIST_DIR}/ImageLayerCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImageLayerCache.h
  ${CMAKE_CURRENT_LIST_DIR}/PainterRenderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PainterRenderer.h
  ${CMAKE_CURRENT_LIST_DIR}/PixelKinds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PixelKinds.h
  ${CMAKE_CURRENT_LIST_DIR}/ProcessorRenderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProcessorRenderer.h
  ${CMAKE_CURRENT_LIST_DIR}/RegionHitTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RegionHitTest.h
  ${CMAKE_CURRENT_LIST_DIR}/ResolutionRings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResolutionRings.h
  ${CMAKE_CURRENT_LIST_DIR}/ShaderRenderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShaderRenderer.h
  ${CMAKE_CURRENT_LIST_DIR}/TextureRenderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TextureRenderer.h
  ${CMAKE_CURRENT_LIST_DIR}/ToInteger.h
  ${CMAKE_CURRENT_LIST_DIR}/ViewGeometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ViewGeometry.h
  ${CMAKE_CURRENT_LIST_DIR}/drawers.qrc)
