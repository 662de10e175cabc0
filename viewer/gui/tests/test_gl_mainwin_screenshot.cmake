# Where the whole-window picture is kept (a CI artefact).
target_compile_definitions(${target} PRIVATE OSTREL_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/viewer/artifacts")
