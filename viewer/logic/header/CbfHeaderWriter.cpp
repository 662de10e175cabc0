#include "header/CbfHeaderWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <limits>
#include <vector>

#include <halvren/YNumberText.h>
#include <halvren/YRegularFile.h>

namespace ostrel {

namespace {

using halvren::imglib::YImageOptionalData;

constexpr char kHeaderTag[] = "_array_data.header_contents";
// The start of a CBF binary section: everything before it is text.
constexpr char kBinaryMagic[] = "\x0c\x1a\x04\xd5";
// Temporary names keep at most this many bytes of the file's own name, so
// that they stay within the file system's 255 bytes.
constexpr std::size_t kMaxBaseBytes = 200;

std::string number(float v) { return halvren::text::formatNumber(static_cast<double>(v), 'g', 6); }

// The six header lines in the order they are sought and added: the key a
// header line must contain, and the replacement text when the metadata sets
// the value (empty when it does not).
struct Row {
    const char* key;
    std::string text;
};

std::array<Row, 6> rowsOf(const YImageOptionalData& md) {
    std::array<Row, 6> rows = {Row{"Start_angle", {}},         Row{"# Angle_increment", {}},
                               Row{"# Beam_xy", {}},           Row{"# Wavelength", {}},
                               Row{"# Detector_distance", {}}, Row{"# Filter_transmission", {}}};
    if (const auto v = md.rotation_angle()) rows[0].text = "# Start_angle " + number(*v) + " deg";
    if (const auto v = md.rotation_angle_step()) rows[1].text = "# Angle_increment " + number(*v) + " deg";
    if (md.beam_center_x() && md.beam_center_y())
        rows[2].text =
            "# Beam_xy ( " + number(*md.beam_center_x()) + ", " + number(*md.beam_center_y()) + ") pixels";
    if (const auto v = md.wavelength()) rows[3].text = "# Wavelength " + number(*v) + " A";
    if (const auto v = md.detector_distance()) rows[4].text = "# Detector_distance " + number(*v) + " m";
    if (const auto v = md.filter_transmission()) rows[5].text = "# Filter_transmission " + number(*v);
    return rows;
}

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// Printable ASCII or white space (tab, LF, VT, FF, CR, blank).
bool isHeaderByte(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u <= 0x7e) || (u >= '\t' && u <= '\r');
}

const char* find(const char* from, const char* to, const char* what, std::size_t length) {
    if (from >= to) return nullptr;
    return static_cast<const char*>(::memmem(from, static_cast<std::size_t>(to - from), what, length));
}

// The first ';' in [from, to) that starts a line (a CIF text field
// delimiter); null when there is none.
const char* delimiter(const char* begin, const char* from, const char* to) {
    for (const char* p = from; p < to; ++p) {
        p = static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(to - p)));
        if (!p) return nullptr;
        if (p > begin && isLineEnd(p[-1])) return p;
    }
    return nullptr;
}

std::string errorText(int err) { return std::strerror(err); }

// Writes all bytes of the pieces to fd; 0 or the errno of the failure.
int writeAll(int fd, std::vector<iovec> pieces) {
    std::size_t first = 0;
    while (first < pieces.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - first, IOV_MAX));
        const ssize_t done = ::writev(fd, pieces.data() + first, count);
        if (done < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        std::size_t left = static_cast<std::size_t>(done);
        while (first < pieces.size() && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
        if (first < pieces.size()) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
    }
    return 0;
}

// Reads exactly length bytes from fd into buffer; 0 or the errno (EIO when
// the file ended early).
int readAll(int fd, char* buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(fd, buffer + done, length - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) return EIO;
        done += static_cast<std::size_t>(got);
    }
    return 0;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor() {
        if (_fd >= 0) ::close(_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return _fd; }
    // Closes now; 0 or the errno of close.
    int close() {
        const int fd = _fd;
        _fd = -1;
        return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
    }

private:
    int _fd;
};

}  // namespace

CbfHeaderWriter::CbfHeaderWriter() = default;

CbfHeaderWriter::CbfHeaderWriter(const CbfHeaderWriter& other)
    : _lineCount(other._lineCount), _metadata(other._metadata) {}

CbfHeaderWriter::~CbfHeaderWriter() = default;

void CbfHeaderWriter::setNeXuS(const YImageOptionalData& data) {
    _metadata = data;
    _lineCount = 0;
    for (const Row& row : rowsOf(_metadata))
        if (!row.text.empty()) ++_lineCount;
}

bool CbfHeaderWriter::write(const std::string& path) {
    try {
        _lastError = _write(path);
    } catch (const std::exception& e) {
        _lastError = "Can't rewrite " + path + ": " + e.what();
    }
    if (_lastError.empty()) return true;
    std::cerr << "Error: " << _lastError << std::endl;
    return false;
}

std::string CbfHeaderWriter::_write(const std::string& path) {
    // The whole file, and a zero byte after it.
    // Never waits on a FIFO or a device put where the file was.
    struct stat original;
    halvren::YOpenFailure failure;
    Descriptor in(halvren::tryOpenRegularFile(path, failure));
    if (in.get() >= 0 && ::fstat(in.get(), &original) != 0) failure.error = errno;
    if (in.get() < 0 || failure.error != 0) {
        // The system's reason, or what the path names instead of a file.
        return "Can't open " + path + " for reading: " +
               (failure.error != 0 ? errorText(failure.error)
                                   : std::string("not a regular file (") + failure.kind + ")");
    }
    const auto length = static_cast<std::uint64_t>(original.st_size);
    if (length >= std::numeric_limits<std::size_t>::max())
        return "Can't read " + path + ": the file is too large";
    // The buffer of the previous file serves again when it is large enough:
    // its pages are mapped already, so a series costs one allocation.
    if (!_buffer || _capacity < length + 1) {
        _buffer.reset();
        _capacity = 0;
        _buffer.reset(new char[static_cast<std::size_t>(length) + 1]);
        _capacity = static_cast<std::size_t>(length) + 1;
    }
    char* const begin = _buffer.get();
    if (const int err = readAll(in.get(), begin, static_cast<std::size_t>(length)))
        return "Can't read " + path + ": " + errorText(err);
    begin[length] = '\0';
    in.close();
    const char* const fileEnd = begin + length;

    // The header text lies between two ';' that start a line, after the tag
    // and before the binary section (or a zero byte), whichever comes first.
    const char* textEnd = find(begin, fileEnd, kBinaryMagic, sizeof kBinaryMagic - 1);
    if (!textEnd) textEnd = fileEnd;
    if (const void* zero = std::memchr(begin, '\0', static_cast<std::size_t>(textEnd - begin)))
        textEnd = static_cast<const char*>(zero);
    const char* tag = find(begin, textEnd, kHeaderTag, sizeof kHeaderTag - 1);
    const char* open = tag ? delimiter(begin, tag, textEnd) : nullptr;
    const char* close = open ? delimiter(begin, open + 1, textEnd) : nullptr;
    if (!tag)
        return "Can't rewrite " + path + ": it has no header text field (no \"" + kHeaderTag +
               "\" before its binary section)";
    if (!close)
        return "Can't rewrite " + path + ": its header text field after \"" + kHeaderTag +
               "\" does not open and close with a line ';' before its binary section";

    std::array<Row, 6> rows = rowsOf(_metadata);
    std::multiset<ReplaceString> edits;  // equal starts keep their order
    if (_lineCount > 0) {
        int replaced = 0;
        for (const char* p = open; p < close && replaced < _lineCount;) {
            if (*p != '#' || !isLineEnd(p[-1])) {
                ++p;
                continue;
            }
            // A header line: '#' up to its line end (never past the closing
            // delimiter, which starts a line itself).
            const char* q = p;
            while (q < close && !isLineEnd(*q) && isHeaderByte(*q)) ++q;
            if (q < close && !isLineEnd(*q)) {
                p = q + 1;  // a byte no header line holds: not a line to touch
                continue;
            }
            const std::size_t lineBytes = static_cast<std::size_t>(q - p);
            for (Row& row : rows) {
                if (row.text.empty() || !::memmem(p, lineBytes, row.key, std::strlen(row.key))) continue;
                edits.insert(ReplaceString{p, q, row.text});
                row.text.clear();
                ++replaced;
                break;
            }
            p = q + 1;
        }
    }
    for (const Row& row : rows)
        if (!row.text.empty()) edits.insert(ReplaceString{close, close, row.text + "\r\n"});

    // The new content in a fresh file beside the old one, created exclusively
    // under an unpredictable name (a link planted there is never followed).
    const std::size_t slash = path.rfind('/');
    const std::size_t baseAt = slash == std::string::npos ? 0 : slash + 1;
    std::string temporary = path.substr(0, baseAt + std::min(kMaxBaseBytes, path.size() - baseAt)) + "." +
                            std::to_string(::getpid()) + ".XXXXXX.tmp";
    Descriptor out(::mkostemps(temporary.data(), 4, O_CLOEXEC));
    if (out.get() < 0) {
        // The messages name the file, never the temporary one; a folder that
        // takes no new file is named as what cannot be written.
        const int err = errno;
        const std::string folder =
            baseAt == 0 ? std::string(".") : path.substr(0, baseAt > 1 ? baseAt - 1 : 1);
        if (err == EACCES || err == EPERM || err == EROFS)
            return "Can't write " + path + ": its folder " + folder + " cannot be written: " + errorText(err);
        return "Can't write " + path + ": " + errorText(err);
    }
    const auto fail = [&](int err) {
        const std::string message = "Can't write " + path + ": " + errorText(err);
        if (out.get() >= 0) out.close();
        ::unlink(temporary.c_str());
        return message;
    };

    std::vector<iovec> pieces;
    const auto piece = [&](const char* from, const char* to) {
        if (to > from) pieces.push_back({const_cast<char*>(from), static_cast<std::size_t>(to - from)});
    };
    const char* copied = begin;
    for (const ReplaceString& edit : edits) {
        piece(copied, edit.start);
        piece(edit.text.data(), edit.text.data() + edit.text.size());
        copied = edit.end;
    }
    piece(copied, fileEnd);
    if (const int err = writeAll(out.get(), std::move(pieces))) return fail(err);

    // The old file's owner where the process may give it, its permission
    // bits, the data on the disk; only then does the new file take its place.
    if (original.st_uid != ::geteuid() || original.st_gid != ::getegid())
        (void)::fchown(out.get(), original.st_uid, original.st_gid);
    if (::fchmod(out.get(), original.st_mode & 07777) != 0) return fail(errno);
    if (::fsync(out.get()) != 0) return fail(errno);
    if (const int err = out.close()) return fail(err);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temporary.c_str());
        return "Can't replace " + path + ": " + errorText(err);
    }
    return {};
}

}  // namespace ostrel
