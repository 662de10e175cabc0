/*
 * Ties the lifetime of a node hierarchy to the trees that share it, and turns a hierarchy into XML
 * text and back. A tree holds a pointer to a count block; copying adds a use, and root(), at() and
 * newPath() on a non-const tree first go through _privatizeRoot, which deep-copies a shared
 * hierarchy. toXml walks the nodes recursively into a tinyxml2 document and prints it. fromXml
 * parses the text, builds a second tree under one XmlBudget and swaps it in at the end. The const
 * accessors need a block, which a moved-from tree lacks until it is written to or assigned.
 */
#pragma once
// Member bodies of YBasicNeXusTree and its XML form; included only by
// instantiation files.

#include <tinyxml2.h>

#include <cstring>
#include <deque>
#include <iostream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <halvren/YCheckedSize.h>
#include <halvren/YException.h>
#include <halvren/YNeXusTree.h>
#include "YNeXusXml_p.h"
#include "YNeXus_impl.h"

namespace halvren::nexus {

// ---------------------------------------------------------------------------
// Roots and their count blocks

template <class Alloc>
void YBasicNeXusTree<Alloc>::_NodeDeleter::operator()(PointerTo<Group> root) const {
    // Any node of the hierarchy would do here, because eraseTree works on the path map that the
    // nodes share.
    Node::eraseTree(*root);
}

// Takes ownership of root at once: on success the new block holds it with one use, on failure the
// hierarchy is freed before the exception goes on. Callers can therefore pass a freshly made root
// straight in and need no cleanup of their own.
template <class Alloc>
typename YBasicNeXusTree<Alloc>::template PointerTo<typename YBasicNeXusTree<Alloc>::_RootBlock>
YBasicNeXusTree<Alloc>::_adopt(Group& root, const Alloc& alloc) {
    try {
        Rebind<_RootBlock> a(alloc);
        PointerTo<_RootBlock> block = std::allocator_traits<Rebind<_RootBlock>>::allocate(a, 1);
        ::new (static_cast<void*>(std::to_address(block))) _RootBlock(PointerTo<Group>(&root), alloc);
        return block;
    } catch (...) {
        Node::eraseTree(root);
        throw;
    }
}

// Gives up this tree's share and leaves the tree without a block, so a second call does nothing.
// The last share frees the block first and the hierarchy after it.
template <class Alloc>
void YBasicNeXusTree<Alloc>::_release() noexcept {
    if (!_block) return;
    PointerTo<_RootBlock> block = _block;
    _block = PointerTo<_RootBlock>();
    // fetch_sub returns the count before the subtraction, so 1 means that this was the last share.
    if (block->uses.fetch_sub(1) != 1) return;
    // The deleter and the root pointer live inside the block, so both are copied out before the
    // block is destroyed.
    const _NodeDeleter deleter(block->deleter);
    const PointerTo<Group> root = block->root;
    Rebind<_RootBlock> a(deleter.allocator());
    std::to_address(block)->~_RootBlock();
    std::allocator_traits<Rebind<_RootBlock>>::deallocate(a, block, 1);
    // Freeing throws on a node of unknown type. An exception leaving this noexcept method would
    // end the program, so it is logged instead.
    try {
        deleter(root);
    } catch (const std::exception& e) {
        std::cerr << "YBasicNeXusTree: freeing a tree failed: " << e.what() << '\n';
    }
}

template <class Alloc>
YBasicNeXusTree<Alloc>::YBasicNeXusTree(const Alloc& alloc) : _alloc(alloc), _block() {
    _block = _adopt(*Group::newRoot(alloc), alloc);
}

// Copying costs one counter step, whatever the size of the hierarchy; the deep copy is put off
// until one of the sharing trees is written to.
template <class Alloc>
YBasicNeXusTree<Alloc>::YBasicNeXusTree(const YBasicNeXusTree& other) noexcept
    : _alloc(other._alloc), _block(other._block) {
    if (_block) _block->uses.fetch_add(1);
}

template <class Alloc>
YBasicNeXusTree<Alloc>::YBasicNeXusTree(const YBasicNeXusTree& other, const Alloc& alloc)
    : _alloc(alloc), _block() {
    // Equal allocators mean that this tree can use and free the same block. Otherwise the nodes
    // are copied one by one into alloc, and other keeps its hierarchy untouched.
    if (alloc == other._alloc) {
        _block = other._block;
        if (_block) _block->uses.fetch_add(1);
    } else {
        _block = _adopt(Node::copyTree(alloc, other.root()), alloc);
    }
}

// Pointers of another allocator form cannot be shared, so there is no counting branch here.
template <class Alloc>
template <class A2>
requires(!std::is_same_v<A2, Alloc>) YBasicNeXusTree<Alloc>::YBasicNeXusTree(const YBasicNeXusTree<A2>& other,
                                                                             const Alloc& alloc)
    : _alloc(alloc), _block() {
    _block = _adopt(Node::copyTree(alloc, other.root()), alloc);
}

template <class Alloc>
YBasicNeXusTree<Alloc>::YBasicNeXusTree(YBasicNeXusTree&& other) noexcept
    : _alloc(other._alloc), _block(other._block) {
    // Taking the pointer without touching the count is right only because other lets go of it
    // here; otherwise two trees would release one use.
    other._block = PointerTo<_RootBlock>();
}

template <class Alloc>
YBasicNeXusTree<Alloc>::~YBasicNeXusTree() {
    _release();
}

template <class Alloc>
YBasicNeXusTree<Alloc>& YBasicNeXusTree<Alloc>::operator=(const YBasicNeXusTree& other) {
    if (this != &other) {
        // The temporary is built with this tree's own allocator, so the swap leaves the allocator
        // as it was. If a deep copy throws, this tree is unchanged; after the swap the temporary
        // releases the old hierarchy.
        YBasicNeXusTree tmp(other, _alloc);
        swap(tmp);
    }
    return *this;
}

// With equal allocators the two trees trade contents, so other ends up holding the old hierarchy
// of this tree. With different ones the hierarchy cannot change hands, and the assignment becomes
// a deep copy that leaves other as it was.
template <class Alloc>
YBasicNeXusTree<Alloc>& YBasicNeXusTree<Alloc>::operator=(YBasicNeXusTree&& other) {
    if (this == &other) return *this;
    if (_alloc == other._alloc)
        swap(other);
    else
        *this = static_cast<const YBasicNeXusTree&>(other);
    return *this;
}

template <class Alloc>
void YBasicNeXusTree<Alloc>::swap(YBasicNeXusTree& other) noexcept {
    using std::swap;
    // Allocator and block travel together, so that a later private copy is made with the allocator
    // its block came from.
    swap(_alloc, other._alloc);
    swap(_block, other._block);
}

// Makes this tree the sole owner of its hierarchy. With two trees on one block (uses 2), the first
// write copies the nodes into a new block with uses 1 and drops the old one to 1 for the other
// tree. A tree that is already the sole owner returns at once, and its node addresses stay the
// same.
template <class Alloc>
void YBasicNeXusTree<Alloc>::_privatizeRoot() {
    if (_block && _block->uses.load() == 1) return;
    // A moved-from tree gets an empty root again.
    Group& fresh = _block ? Node::copyTree(_alloc, *_block->root) : *Group::newRoot(_alloc);
    // The copy is complete before the old share is released: the source has to stay alive while it
    // is read, and a failure up to here leaves the tree on its old block.
    PointerTo<_RootBlock> block = _adopt(fresh, _alloc);
    _release();
    _block = block;
}

// May move the tree to a new hierarchy. A node reference taken earlier through a const accessor
// then still points into the hierarchy that the other trees hold, so writes have to start from the
// reference returned here.
template <class Alloc>
YBasicNeXusGroup<Alloc>& YBasicNeXusTree<Alloc>::root() {
    _privatizeRoot();
    return *_block->root;
}

// Reads the shared hierarchy in place and never copies it. The tree must have a block.
template <class Alloc>
const YBasicNeXusGroup<Alloc>& YBasicNeXusTree<Alloc>::root() const {
    return *_block->root;
}

// Privatizes a shared tree even when the caller just wants to read; lookups through a const tree
// avoid that copy.
template <class Alloc>
YBasicNeXusNode<Alloc>& YBasicNeXusTree<Alloc>::at(const std::string& path) {
    return root().at(path);
}

template <class Alloc>
const YBasicNeXusNode<Alloc>& YBasicNeXusTree<Alloc>::at(const std::string& path) const {
    return root().at(path);
}

// Resolves path from the root, so "a/b" and "/a/b" name the same node here.
template <class Alloc>
YBasicNeXusNode<Alloc>& YBasicNeXusTree<Alloc>::newPath(const std::string& path, YNeXusType type) {
    return Node::newPath(root(), path, type);
}

// Swaps in an empty tree of the same allocator instead of erasing nodes, so trees that share the
// old hierarchy keep it. No private copy is made first, since it would be thrown away at once.
template <class Alloc>
void YBasicNeXusTree<Alloc>::clear() {
    YBasicNeXusTree empty(_alloc);
    swap(empty);
}

template <class Alloc>
std::uint32_t YBasicNeXusTree<Alloc>::size() const noexcept {
    return root().size();
}

// Uses the const root, so no copy is made. While trees share a hierarchy, the same node counts as
// contained in each of them.
template <class Alloc>
bool YBasicNeXusTree<Alloc>::contains(const Node* node) const noexcept {
    return root().contains(node);
}

// ---------------------------------------------------------------------------
// XML form

namespace detail {

// The writer keeps the long number texts itself and hands them to the
// document without a copy.
struct XmlWriter {
    // A deque keeps its strings in place when more are appended, which the pointers held by the
    // document rely on. It is declared before doc so that doc is destroyed first, while the texts
    // still exist.
    std::deque<std::string> texts;
    tinyxml2::XMLDocument doc{true, tinyxml2::PRESERVE_WHITESPACE};
};

// Extents joined by single blanks: {3, 4} gives "3 4", and an empty shape gives an empty string.
// xmlShape reads this form back.
inline std::string shapeText(const auto& shape) {
    std::string out;
    for (unsigned e : shape) {
        if (!out.empty()) out.push_back(' ');
        out += std::to_string(e);
    }
    return out;
}

// Writes node and what lies below it as one element under parent. Groups become nested elements;
// values carry type, width and shape as XML attributes and their content as a "value" attribute,
// "entry" elements or number text. Throws when a name or a value has no XML form, which ends the
// whole export.
template <class Alloc>
void neXusToXml(XmlWriter& w, tinyxml2::XMLNode& parent, const YBasicNeXusNode<Alloc>& node) {
    const std::string name = node.name();
    // The check comes first because node names may hold characters that the reader would not
    // accept in an element name, such as a blank.
    if (!isXmlName(name))
        throw YRuntimeException("Node name cannot be written as an XML element name: " + name);
    tinyxml2::XMLElement* element = w.doc.NewElement(name.c_str());
    parent.InsertEndChild(element);

    if (node.type() == GROUP) {
        element->SetAttribute("type", "GROUP");
        // children() leaves out ATTRIBUTE nodes, so they are listed separately, after the other
        // children.
        for (const auto* child : node.children(false)) neXusToXml(w, *element, *child);
        for (const auto* attribute : node.attributes()) neXusToXml(w, *element, *attribute);
        return;
    }

    const auto& value = node.asAbstractData().data();
    const std::string typeName = datatypes::typeStr(value.type());
    element->SetAttribute("type", typeName.c_str());
    element->SetAttribute("dataType", typeName.c_str());
    // The width is written because the type name alone does not fix it: typeFromName assumes 32
    // bits for INT, and a 16-bit value would otherwise come back wider.
    element->SetAttribute("typeBits", std::to_string(value.typeBits()).c_str());
    element->SetAttribute("shape", shapeText(value.shape()).c_str());
    // This mark is what tells an attribute from a data set on reading, as both carry the same type
    // information.
    if (node.type() == ATTRIBUTE) {
        element->SetAttribute("attribute", "true");
    } else {
        for (const auto* attribute : node.attributes()) neXusToXml(w, *element, *attribute);
    }

    const std::uint64_t n = value.size();
    if (n == 0) return;
    if (value.type() == datatypes::CHAR) {
        std::vector<std::string> strings(n);
        // asType fills n adjacent strings starting at the one passed, hence the vector sized
        // beforehand.
        node.asAbstractData().asType(strings[0], static_cast<std::uint32_t>(n));
        if (n == 1) {
            element->SetAttribute("value", strings[0].c_str());
        } else {
            for (const std::string& s : strings) {
                tinyxml2::XMLElement* entry = w.doc.NewElement("entry");
                // An empty string still gets its "entry" element, just without text, so that the
                // position of the later strings is kept.
                if (!s.empty()) entry->InsertEndChild(w.doc.NewText(s.c_str()));
                element->InsertEndChild(entry);
            }
        }
        return;
    }
    if (!hasNumberForm(value.type(), value.typeBits()))
        datatypes::throwMissingImplementation(value.type(), value.typeBits());
    // writeNumbers reads n elements straight from the buffer, so compressed or short buffers have
    // to be refused before it runs.
    if (value.filter() != image::YCompression::NONE || value.usedBytes() < n * (value.typeBits() / 8))
        throw YOutOfRangeException("Value of " + node.path() + " holds fewer bytes than its shape needs");
    std::string& text = w.texts.emplace_back();
    // An element takes at least one digit and one blank, so 2n characters is the least the text
    // can need.
    text.reserve(n * 2 + 1);
    writeNumbers(text, value.type(), value.typeBits(), value.cdata(), n);
    if (n == 1) {
        // Short values go into the tag. The text keeps its trailing blank, as in "5 ", which the
        // number reader does not mind.
        element->SetAttribute("value", text.c_str());
    } else {
        tinyxml2::XMLText* textNode = w.doc.NewText("");
        // The second argument makes tinyxml2 keep the pointer instead of copying the text, which
        // is why w.texts has to outlive the document.
        textNode->SetValue(text.c_str(), true);
        // The attribute elements were added above, but GetText on reading looks at the front of
        // the element, so the number text has to be the first child.
        element->InsertFirstChild(textNode);
    }
}

// Maps a type name to its type and the width used when the element has no "typeBits": "FLOAT"
// gives 32 bits, for instance. For an unknown name type and bits are left unset.
inline bool typeFromName(const std::string& name, datatypes::Type& type, std::uint32_t& bits) {
    using namespace datatypes;
    static const struct {
        const char* name;
        Type type;
        std::uint32_t bits;
    } names[] = {
        {"BOOL", BOOL, 8}, {"CHAR", CHAR, 8}, {"INT", INT, 32}, {"UINT", UINT, 32}, {"FLOAT", FLOAT, 32}};
    for (const auto& n : names) {
        if (name == n.name) {
            type = n.type;
            bits = n.bits;
            return true;
        }
    }
    return false;
}

// The shape of an element: width and height, else the shape words. Negative
// extents are refused; sizes beyond the image limits are refused by the resize.
inline std::vector<unsigned> xmlShape(const tinyxml2::XMLElement& element) {
    // Both width and height have to be readable, else the "shape" attribute is used. Without
    // either the list stays empty, which means a scalar. readIntegers stops at the first bad word,
    // so "3 x 4" gives one extent, 3.
    std::vector<std::int32_t> words;
    int width = 0, height = 0;
    if (element.QueryIntAttribute("width", &width) == tinyxml2::XML_SUCCESS &&
        element.QueryIntAttribute("height", &height) == tinyxml2::XML_SUCCESS)
        words = {width, height};
    else if (const char* shape = element.Attribute("shape"))
        words = readIntegers(shape);
    std::vector<unsigned> extents;
    for (std::int32_t w : words) {
        if (w < 0)
            throw YOutOfRangeException("NeXus error: negative extent in the shape of " +
                                       std::string(element.Name()));
        extents.push_back(static_cast<unsigned>(w));
    }
    return extents;
}

// Clears the buffer so that places no text is read into hold 0; a value without bytes is left
// alone.
template <class Image>
void zeroFill(Image& value) {
    if (char* bytes = value.data()) std::memset(bytes, 0, value.usedBytes());
}

// The element count of a shape; 1 for a scalar, saturating.
inline std::uint64_t shapeCount(const std::vector<unsigned>& shape) {
    // Saturating keeps an overflowing product from wrapping round to a small count that might
    // match the number of words in the text.
    return checkedProduct(shape.begin(), shape.end()).value_or(std::numeric_limits<std::uint64_t>::max());
}

// Turns one element into a child of node and then does the same for its child elements. A later
// sibling of the same name replaces the earlier node, while the descendants of the earlier one
// stay below the new one. Exceptions may leave a half-built hierarchy, which fromXml throws away.
template <class Alloc>
void xmlToNeXus(YBasicNeXusNode<Alloc>& node, const tinyxml2::XMLElement& element, XmlBudget& budget) {
    using Group = YBasicNeXusGroup<Alloc>;
    if (node.type() == ATTRIBUTE)
        throw YRuntimeException("NeXus error: ATTRIBUTE must not have child elements");
    const std::string name = element.Name();
    YBasicNeXusNode<Alloc>* child = nullptr;
    bool skipEntries = false;

    // The two-argument form returns a pointer only if the attribute has exactly this value, so an
    // element without "type" goes on to the value branch, as CHAR.
    if (element.Attribute("type", "GROUP")) {
        if (node.type() != GROUP) throw YRuntimeException("NeXus error: DATA must not have subgroup");
        child = Group::newSubGroup(node.asGroup(), name);
    } else {
        const char* typeAttribute = element.Attribute("type");
        const std::string typeName = typeAttribute ? typeAttribute : "CHAR";
        datatypes::Type type;
        std::uint32_t bits;
        if (!typeFromName(typeName, type, bits)) throw YRuntimeException("Unknown type " + typeName);
        int typeBits = 0;
        if (element.QueryIntAttribute("typeBits", &typeBits) == tinyxml2::XML_SUCCESS) {
            if (typeBits < 0) throw YOutOfRangeException("NeXus error: negative typeBits of " + name);
            // No element type is wider than 64 bits; CHAR takes its width from its strings.
            if (typeBits > 64 && type != datatypes::CHAR)
                throw YOutOfRangeException("NeXus error: typeBits of " + name + " above 64");
            bits = static_cast<std::uint32_t>(typeBits);
        }
        bool isAttribute = false;
        if (const tinyxml2::XMLAttribute* a = element.FindAttribute("attribute")) {
            bool flag = false;
            // A text that does not read as a boolean counts as no attribute mark.
            if (a->QueryBoolValue(&flag) == tinyxml2::XML_SUCCESS) isAttribute = flag;
        }
        // Plain elements inside a data set (the entries of a text list among
        // them) are not nodes.
        if (!isAttribute && node.type() == DATA) return;
        const std::vector<unsigned> shape = xmlShape(element);

        if (isAttribute)
            child = YBasicNeXusAttribute<Alloc>::newAttribute(node, name, type, bits);
        else
            child = YBasicNeXusData<Alloc>::newDataset(node.asGroup(), name, type, bits);
        // The node is already in the tree with an empty value; what follows gives that value its
        // shape and bytes.
        auto& value = child->asAbstractData().data();
        const char* valueAttribute = element.Attribute("value");

        if (type == datatypes::CHAR) {
            std::vector<std::string_view> strings;
            if (valueAttribute) {
                strings.emplace_back(valueAttribute);
            } else {
                for (const auto* entry = element.FirstChildElement("entry"); entry;
                     entry = entry->NextSiblingElement("entry")) {
                    const char* text = entry->GetText();
                    // GetText gives null for an empty entry, which has to count as an empty string
                    // to keep the positions.
                    strings.emplace_back(text ? text : "");
                }
                // Entries of an attribute must not reach the recursion below, which refuses child
                // elements of an ATTRIBUTE. For a data set the recursion itself drops them.
                skipEntries = isAttribute;
            }
            // Strings share one slot width, that of the longest plus a terminator: "ab" and "abcd"
            // give slot 5, so 40 bits per element.
            std::uint64_t slot = 1;
            for (std::string_view s : strings) slot = std::max<std::uint64_t>(slot, s.size() + 1);
            value.setTypeBits(textBits(slot));
            const std::uint64_t count = shapeCount(shape);
            // A shape too small for the strings gives way to a plain list. A larger one is kept:
            // shape "3" with two strings makes three slots, and the last reads as an empty string.
            if (count < strings.size()) {
                budget.take(name, strings.size(), strings.size() * slot);
                value.resize1D(static_cast<std::uint32_t>(strings.size()));
            } else {
                // Refuses a shape beyond the image limits before the budget does.
                image::detail::checkedBitCount(shape, value.typeBits());
                budget.take(name, count, count * slot);
                value.resize(shape);
            }
            // Zeroing supplies the terminators and the padding, since just the characters are
            // copied afterwards.
            zeroFill(value);
            if (char* bytes = value.data())
                for (std::size_t i = 0; i < strings.size(); ++i)
                    std::memcpy(bytes + i * slot, strings[i].data(), strings[i].size());
        } else {
            // The shape is checked against the image limits first; the value
            // then takes the size the text gives it, or the shape's when the
            // text is empty or holds as many words.
            const std::uint64_t shapeBits = image::detail::checkedBitCount(shape, bits);
            const char* text = valueAttribute ? valueAttribute : element.GetText();
            if (text && *text) {
                // Checked before the words are counted, so that bits / 8 below is the true byte
                // width of an element.
                if (!hasNumberForm(type, bits)) datatypes::throwMissingImplementation(type, bits);
                const std::string_view words(text);
                const std::uint32_t count = countWords(words);
                const std::uint64_t bytes = std::uint64_t(count) * (bits / 8);
                budget.take(name, count, bytes);
                // Six words with shape "2 3" keep that shape; five words become a list of 5, as
                // the text wins over a shape that does not fit.
                if (count == shapeCount(shape) && shapeBits != 0)
                    value.resize(shape);
                else
                    value.resize1D(count);
                // readNumbers stops at the first bad word, so "1 2 x 4" as INT gives 1, 2, 0, 0.
                zeroFill(value);
                if (count) readNumbers(words, type, bits, value.data(), count);
            } else {
                // Without text the value costs its shape, with bits rounded up to bytes: three
                // elements of 12 bits are 36 bits, so 5 bytes. The budget is charged before the
                // resize, so a refused value is never allocated.
                budget.take(name, shapeCount(shape), (shapeBits + 7) / 8);
                value.resize(shape);
                zeroFill(value);
            }
        }
    }

    for (const auto* c = element.FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (skipEntries && std::strcmp(c->Name(), "entry") == 0) continue;
        xmlToNeXus(*child, *c, budget);
    }
}

}  // namespace detail

// The root itself is not written: its children become the top-level elements, so the text can hold
// several of them. The const root is used, so a shared tree is not copied for an export.
template <class Alloc>
std::string YBasicNeXusTree<Alloc>::toXml() const {
    detail::XmlWriter w;
    const Group& r = root();
    for (const Node* child : r.children(false)) detail::neXusToXml(w, w.doc, *child);
    for (const auto* attribute : r.attributes()) detail::neXusToXml(w, w.doc, *attribute);
    tinyxml2::XMLPrinter printer(nullptr, false);
    printer.PushHeader(false, true);
    w.doc.Print(&printer);
    // CStrSize counts the terminating zero, which must not become part of the string.
    return std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}

// Reads the text up to its first zero byte, as it is passed on as a C string. Top-level elements
// become children of the new root.
template <class Alloc>
void YBasicNeXusTree<Alloc>::fromXml(const std::string& text) {
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(text.c_str()) != tinyxml2::XML_SUCCESS)
        throw YRuntimeException(std::string("NeXus error: the text is not well-formed XML: ") +
                                doc.ErrorStr());
    // Built aside and swapped in whole: any error leaves this tree as it was.
    YBasicNeXusTree fresh(_alloc);
    Group& r = fresh.root();
    // One budget serves the whole document, so many small values are limited in the same way as
    // one large value.
    detail::XmlBudget budget(text.size());
    for (const auto* element = doc.FirstChildElement(); element; element = element->NextSiblingElement())
        detail::xmlToNeXus<Alloc>(r, *element, budget);
    // Both trees use the same allocator, so just the hierarchy changes. The old one is released
    // when fresh goes out of scope.
    swap(fresh);
}

}  // namespace halvren::nexus
