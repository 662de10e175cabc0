#pragma once
// Value handle on a group of an HDF5 file.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <halvren/YCompression.h>
#include <halvren/YExport.h>
#include <halvren/YH5Attribute.h>
#include <halvren/YH5Data.h>
#include <halvren/YH5Tools.h>

namespace halvren::hdf5 {

class HALVREN_EXPORT YH5Group {
public:
    YH5Group();
    // A new handle on the library group object (H5::Group) that group points to.
    explicit YH5Group(const void* group);
    YH5Group(const YH5Group& other);
    // Takes other's object; other is left closed. Allocates and locks nothing.
    YH5Group(YH5Group&& other) noexcept;
    ~YH5Group();
    YH5Group& operator=(YH5Group other);
    void swap(YH5Group& other) noexcept;

    bool isOpen() const noexcept;
    void close();

    std::set<std::string> groups() const;
    std::set<std::string> datasets() const;
    std::set<std::string> links() const;
    std::set<std::string> attributes() const;
    // The file number and the address of the group object in it: two handles
    // on one object (through two links, a hard link to an ancestor among them)
    // give the same pair.
    std::pair<std::uint64_t, std::uint64_t> objectAddress() const;
    // Whether the link name of this group resolves to an object.
    bool linkIsValid(const std::string& name) const;
    // The file name and the object path that the link name of this group
    // names when it is an external link, as stored (the file name not
    // resolved); nullopt for a name that is no link or another kind of link.
    std::optional<std::pair<std::string, std::string>> externalLink(const std::string& name) const;
    // Every link of the group, by name as links() gives them, each with what
    // externalLink() says of it, read in one pass over the group's links.
    std::map<std::string, std::optional<std::pair<std::string, std::string>>> linkTargets() const;

    YH5Group group(const std::string& name);
    YH5Group group(const std::string& name) const;
    YH5Group addGroup(const std::string& path, bool recursive = false);
    YH5Data dataset(const std::string& path);
    YH5Data dataset(const std::string& path) const;
    YH5Data addDataset(const std::string& path, const DataType& kind, unsigned bytes,
                       const std::vector<int>& dims,
                       image::YCompression::FILTER filter = image::YCompression::NONE);

    YH5Attribute attribute(const std::string& name);
    YH5Attribute attribute(const std::string& name) const;
    YH5Attribute addAttribute(const std::string& name, const DataType& kind, unsigned bytes,
                              const std::vector<int>& dims);
    void removeAttribute(const std::string& name);

    class YH5GroupPrivate;

private:
    YH5GroupPrivate* _d;
};

}  // namespace halvren::hdf5
