// The renderings of the library's errors: debug() and message().
#include "ondrelmoor_dat/error.hpp"
#include "ondrelmoor_dat/describe.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "utf8.hpp"

#ifdef _WIN32
#include <windows.h>

#include "windows_text.hpp"
#endif

namespace ondrelmoor_dat {

namespace {

// Turns an errno value into a portable kind. A code not listed becomes Other, but from_errno
// stores the number beside the kind, so debug() still shows which one it was.
IoErrorKind kind_of_errno(int code) {
    switch (code) {
        case ENOENT: return IoErrorKind::NotFound;
        case EACCES:
        case EPERM: return IoErrorKind::PermissionDenied;
        case ECONNREFUSED: return IoErrorKind::ConnectionRefused;
        case ECONNRESET: return IoErrorKind::ConnectionReset;
        case EPIPE: return IoErrorKind::BrokenPipe;
        case EEXIST: return IoErrorKind::AlreadyExists;
        // On Linux EWOULDBLOCK has the same value as EAGAIN, so a second case for it would be a
        // duplicate label and fail to compile.
        case EAGAIN: return IoErrorKind::WouldBlock;
        case ENOTDIR: return IoErrorKind::NotADirectory;
        case EISDIR: return IoErrorKind::IsADirectory;
        case ENOTEMPTY: return IoErrorKind::DirectoryNotEmpty;
        case EROFS: return IoErrorKind::ReadOnlyFilesystem;
        case ELOOP: return IoErrorKind::FilesystemLoop;
        case EINVAL: return IoErrorKind::InvalidInput;
        case ENAMETOOLONG: return IoErrorKind::InvalidFilename;
        case ETIMEDOUT: return IoErrorKind::TimedOut;
        case ENOSPC: return IoErrorKind::StorageFull;
        case EFBIG: return IoErrorKind::FileTooLarge;
        case EBUSY: return IoErrorKind::ResourceBusy;
        case ETXTBSY: return IoErrorKind::ExecutableFileBusy;
        case ENOSYS: return IoErrorKind::Unsupported;
        case ENOMEM: return IoErrorKind::OutOfMemory;
        case EINTR: return IoErrorKind::Interrupted;
        default: return IoErrorKind::Other;
    }
}

#ifdef _WIN32

std::string os_description(int code) {
    char buffer[256];
    // A nonzero return means the buffer holds no usable text, so the number itself goes into the
    // message.
    if (::strerror_s(buffer, sizeof buffer, code) != 0) return "Unknown error " + std::to_string(code);
    return buffer;
}

// The Windows counterpart of kind_of_errno. Several system codes fold into one kind: a missing
// file, folder, drive or network share are all NotFound. The exact code is kept beside the kind by
// from_windows_error.
IoErrorKind kind_of_windows_error(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return IoErrorKind::NotFound;
        case ERROR_ACCESS_DENIED: return IoErrorKind::PermissionDenied;
        case ERROR_CONNECTION_REFUSED: return IoErrorKind::ConnectionRefused;
        case ERROR_NETNAME_DELETED: return IoErrorKind::ConnectionReset;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA: return IoErrorKind::BrokenPipe;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return IoErrorKind::AlreadyExists;
        case ERROR_DIRECTORY: return IoErrorKind::NotADirectory;
        case ERROR_DIR_NOT_EMPTY: return IoErrorKind::DirectoryNotEmpty;
        case ERROR_WRITE_PROTECT: return IoErrorKind::ReadOnlyFilesystem;
        case ERROR_CANT_RESOLVE_FILENAME: return IoErrorKind::FilesystemLoop;
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_HANDLE:
        case ERROR_NEGATIVE_SEEK: return IoErrorKind::InvalidInput;
        case ERROR_INVALID_NAME:
        case ERROR_FILENAME_EXCED_RANGE: return IoErrorKind::InvalidFilename;
        case ERROR_TIMEOUT:
        case WAIT_TIMEOUT: return IoErrorKind::TimedOut;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return IoErrorKind::StorageFull;
        case ERROR_FILE_TOO_LARGE: return IoErrorKind::FileTooLarge;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_BUSY: return IoErrorKind::ResourceBusy;
        case ERROR_NOT_SUPPORTED:
        case ERROR_CALL_NOT_IMPLEMENTED: return IoErrorKind::Unsupported;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return IoErrorKind::OutOfMemory;
        case ERROR_OPERATION_ABORTED: return IoErrorKind::Interrupted;
        // The one place where a system code gives UnexpectedEof; kind_of_errno has no such case.
        // An error made from this code also carries a system code, so the renderings that test
        // raw_os_error() first use the system's text for it.
        case ERROR_HANDLE_EOF: return IoErrorKind::UnexpectedEof;
        default: return IoErrorKind::Other;
    }
}

// The system's text, in English where the system has it, without the line break it ends with.
std::string windows_description(unsigned long code) {
    wchar_t buffer[512];
    // IGNORE_INSERTS leaves placeholders such as %1 in the text as they stand; it is needed
    // because no arguments are passed to fill them. The size, 512, counts wide characters, not
    // bytes.
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                    MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, 512, nullptr);
    if (length == 0) {
        // Language 0 lets the system pick from the languages it has, for a machine without the
        // English texts.
        length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                  buffer, 512, nullptr);
    }
    if (length == 0) return "Unknown error " + std::to_string(code);
    std::wstring_view text(buffer, length);
    // FormatMessageW ends its texts with "\r\n", and debug() would show that as escapes. "Access
    // is denied.\r\n" becomes "Access is denied."; the full stop stays here and is dropped by
    // os_words.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.remove_suffix(1);
    }
    return windows::utf8_from_wide(text);
}

#elif defined(__wasi__)

// wasi-libc has only the XSI strerror_r; its strerror reads a constant table, which is as safe
// from several threads, and a WebAssembly build runs on one thread anyway.
std::string os_description(int code) { return ::strerror(code); }

#else

// The returned pointer may lead into `buffer`, so the text is copied into the returned string
// before the buffer goes out of scope. strerror_r is used because strerror may share one buffer
// between threads.
std::string os_description(int code) {
    char buffer[256];
    // The GNU strerror_r may return a static string instead of filling the buffer.
    return ::strerror_r(code, buffer, sizeof buffer);
}

#endif

// Appends one code point in escaped form. `quoted` says whether the result will stand between
// double quotes: if so, a quote or backslash needs a backslash before it, or the reader could not
// tell where the text ends. Control characters are escaped either way.
void append_escaped(std::string& out, char32_t c, bool quoted = true) {
    if (!quoted && (c == U'"' || c == U'\\')) {
        utf8::append(out, c);
        return;
    }
    switch (c) {
        case U'"': out += "\\\""; return;
        case U'\\': out += "\\\\"; return;
        case U'\n': out += "\\n"; return;
        case U'\r': out += "\\r"; return;
        case U'\t': out += "\\t"; return;
        default: break;
    }
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    if (control) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
        out += buffer;
    } else {
        utf8::append(out, c);
    }
}

// A payload text on one line: control characters and bytes that are not UTF-8 escaped as in
// debug_quote, quotes and backslashes left alone.
std::string one_line(std::string_view text) {
    std::string out;
    // A lower bound for clean text only: an escape is longer than what it replaces, and the string
    // then grows.
    out.reserve(text.size());
    utf8::for_each_code_point(
        text, [&](char32_t c) { append_escaped(out, c, false); },
        [&](std::uint8_t invalid) {
            // A byte outside valid UTF-8 is shown by its value, so 0xFF becomes \xff: four
            // characters and the terminating zero.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(invalid));
            out += buffer;
        });
    return out;
}

// The system's description in a sentence of the library's: Windows ends its texts with a full
// stop ("Access is denied."), which reads oddly before "while reading field ...".
std::string os_words(const IoError& error) {
    std::string text = error.message();
#ifdef _WIN32
    if (text.ends_with('.')) text.pop_back();
#endif
    return text;
}

// A path as UTF-8 (on Windows the native path is UTF-16).
std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
    return windows::utf8_from_wide(path.native());
#else
    // The native bytes pass through unchanged and need not be valid UTF-8. The callers here hand
    // the result to debug_quote, which escapes the bytes that are not.
    return path.native();
#endif
}

// What went wrong, without the framing of the debug form.
std::string plain_io(const IoError& error) {
    // The order matters: an error with a system code keeps the system's words even if its kind is
    // UnexpectedEof. Without a code, that kind gets one fixed phrase in place of texts such as
    // "failed to fill whole buffer".
    if (error.raw_os_error()) return os_words(error);
    if (error.kind() == IoErrorKind::UnexpectedEof) return "unexpected end of file";
    return one_line(error.message());
}

// The field reader's frames read "While parsing field 'F' in Record"; people get the field and
// the record in words.
std::string frame_in_words(std::string_view frame) {
    // These two pieces must match the text that FieldReader::named_failure builds. If the wording
    // changes there alone, frames take the fallback below and lose their friendlier form.
    constexpr std::string_view prefix = "While parsing field '";
    constexpr std::string_view middle = "' in ";
    const std::size_t split = frame.find(middle);
    // The last test covers a frame with an empty tail after the prefix, such as "While parsing
    // field ' in X". There the quote at index 20 serves both pieces, so `split` is 20 while the
    // prefix is 21 long, and the subtraction below would wrap around.
    if (!frame.starts_with(prefix) || split == std::string_view::npos || split < prefix.size()) {
        std::string out(one_line(frame));
        // The frame continues a sentence begun by the I/O error, so an ASCII capital at its start
        // is lowered. The range test leaves bytes of multi-byte characters alone.
        if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] - 'A' + 'a');
        return out;
    }
    // For "While parsing field 'magic' in DatHeader", `split` is 26: the field is the 5 characters
    // from 21 and the record starts at 31. The result is "while reading field 'magic' of the
    // header".
    const std::string_view field = frame.substr(prefix.size(), split - prefix.size());
    const std::string_view record = frame.substr(split + middle.size());
    std::string out = "while reading field '" + one_line(field) + "' of ";
    if (record == "DatHeader") {
        out += "the header";
    } else if (record == "DatFileEntry") {
        out += "a directory entry";
    } else {
        out += one_line(record);
    }
    return out;
}

}  // namespace

// The names go into debug() as they stand. The switch has no default, so a compiler that warns
// about unhandled enumerators points at a kind added without a name; the return after it serves
// values outside the enumeration.
std::string_view to_string(IoErrorKind kind) {
    switch (kind) {
        case IoErrorKind::NotFound: return "NotFound";
        case IoErrorKind::PermissionDenied: return "PermissionDenied";
        case IoErrorKind::ConnectionRefused: return "ConnectionRefused";
        case IoErrorKind::ConnectionReset: return "ConnectionReset";
        case IoErrorKind::BrokenPipe: return "BrokenPipe";
        case IoErrorKind::AlreadyExists: return "AlreadyExists";
        case IoErrorKind::WouldBlock: return "WouldBlock";
        case IoErrorKind::NotADirectory: return "NotADirectory";
        case IoErrorKind::IsADirectory: return "IsADirectory";
        case IoErrorKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
        case IoErrorKind::ReadOnlyFilesystem: return "ReadOnlyFilesystem";
        case IoErrorKind::FilesystemLoop: return "FilesystemLoop";
        case IoErrorKind::InvalidInput: return "InvalidInput";
        case IoErrorKind::InvalidFilename: return "InvalidFilename";
        case IoErrorKind::TimedOut: return "TimedOut";
        case IoErrorKind::StorageFull: return "StorageFull";
        case IoErrorKind::FileTooLarge: return "FileTooLarge";
        case IoErrorKind::ResourceBusy: return "ResourceBusy";
        case IoErrorKind::ExecutableFileBusy: return "ExecutableFileBusy";
        case IoErrorKind::Unsupported: return "Unsupported";
        case IoErrorKind::OutOfMemory: return "OutOfMemory";
        case IoErrorKind::Interrupted: return "Interrupted";
        case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
        case IoErrorKind::Other: return "Other";
    }
    return "Other";
}

#ifdef _WIN32
// The C library's text is taken now: message() reads os_code_ as a Windows error code.
IoError IoError::from_errno(int code) { return IoError(kind_of_errno(code), code, os_description(code)); }

IoError IoError::from_windows_error(unsigned long code) {
    // The kind and the text are both taken from the unsigned code; only the stored copy is
    // narrowed to int.
    return IoError(kind_of_windows_error(code), static_cast<int>(code), windows_description(code));
}
#else
// The empty text makes message() look the description up from the code when it is asked for, so
// creating the error costs no lookup.
IoError IoError::from_errno(int code) { return IoError(kind_of_errno(code), code, {}); }
#endif

IoError IoError::with_message(IoErrorKind kind, std::string message) {
    // Having no system code is what makes debug() write "Error {" rather than "Os {", and what
    // makes message() return the given text.
    return IoError(kind, std::nullopt, std::move(message));
}

IoError IoError::fill_whole_buffer() {
    // The kind matters more than the text: plain_io and DatError::message() choose their wording
    // by the kind, while this text shows up in the debug forms.
    return with_message(IoErrorKind::UnexpectedEof, "failed to fill whole buffer");
}

std::string IoError::message() const { return os_code_ && message_.empty() ? os_description(*os_code_) : message_; }

// For ENOENT on Linux this gives: Os { code: 2, kind: NotFound, message: "No such file or
// directory" }. The message is quoted and escaped, so the result stays on one line.
std::string IoError::debug() const {
    std::string out;
    if (os_code_) {
        out = "Os { code: " + std::to_string(*os_code_) + ", kind: ";
    } else {
        out = "Error { kind: ";
    }
    out += to_string(kind_);
    out += ", message: ";
    out += debug_quote(message());
    out += " }";
    return out;
}

// Starts with the bare I/O text, then adds two lines for each frame in stored order, numbered from
// 0: its message, and the source file and line it was recorded at. The result therefore spans
// several lines when there are frames.
std::string BinReadError::debug() const {
    std::string out = io_.message();
    std::size_t index = 0;
    for (const ContextFrame& frame : frames_) {
        out += "\n " + std::to_string(index++) + ": " + frame.message;
        out += "\n     at " + std::string(frame.location.file_name()) + ":" + std::to_string(frame.location.line());
    }
    return out;
}

// Joins the I/O error and its frames into one sentence without source locations, such as
// "unexpected end of file while reading field 'magic' of the header".
std::string BinReadError::message() const {
    std::string out = plain_io(io_);
    // Appended piece by piece: `" " + std::string` trips GCC 12's -Wrestrict at -O3 (a false positive).
    for (const ContextFrame& frame : frames_) out.append(" ").append(frame_in_words(frame.message));
    return out;
}

// Picks the rendering by the alternative held in `value_`. std::visit needs a call that fits each
// alternative, so a new kind of error must get an overload here and in message(). Numbers are
// written in decimal here, while message() passes ids through hex_id.
std::string DatError::debug() const {
    struct Render {
        static std::string one(std::string_view name, const std::string& payload) {
            return std::string(name) + "(" + payload + ")";
        }
        std::string operator()(const Io& e) const { return one("Io", e.error.debug()); }
        // The payload is not quoted, so the line breaks between the frames stay real line breaks
        // inside the parentheses.
        std::string operator()(const BinRead& e) const { return one("BinRead", e.error.debug()); }
        std::string operator()(const NotFound& e) const { return one("NotFound", std::to_string(e.id)); }
        std::string operator()(const DuplicateId& e) const { return one("DuplicateId", std::to_string(e.id)); }
        std::string operator()(const DuplicateNamespacedId& e) const {
            return "DuplicateNamespacedId { namespace: " + debug_quote(e.namespace_) +
                   ", file_id: " + std::to_string(e.file_id) + " }";
        }
        std::string operator()(const InvalidMagic& e) const { return one("InvalidMagic", debug_quote(e.text)); }
        std::string operator()(const UnsupportedVersion& e) const {
            return one("UnsupportedVersion", std::to_string(e.version));
        }
        std::string operator()(const InvalidNamespace& e) const {
            return one("InvalidNamespace", debug_quote(e.text));
        }
        std::string operator()(const Corruption& e) const { return one("Corruption", debug_quote(e.text)); }
        std::string operator()(const DecompressionFailed& e) const {
            return one("DecompressionFailed", std::to_string(e.value));
        }
        std::string operator()(const PathError& e) const {
            return "PathError { path: " + debug_quote(path_text(e.path)) + ", source: " + e.source.debug() + " }";
        }
        std::string operator()(const Other& e) const { return one("Other", debug_quote(e.text)); }
    };
    return std::visit(Render{}, value_);
}

// The wording for people. Texts taken from the error's payload pass through one_line or
// debug_quote, so control characters in a damaged file cannot break up the message.
std::string DatError::message() const {
    struct Words {
        std::string operator()(const Io& e) const {
            const IoError& io = e.error;
            // Tested before the kind, so a failure reported by the system is called a read error
            // and not a truncated file.
            if (io.raw_os_error()) return "read error: " + os_words(io);
            if (io.kind() == IoErrorKind::UnexpectedEof) {
                // Only chain reads (of records and directory nodes) end this way.
                return "unexpected end of file in a block chain (the file is truncated or damaged)";
            }
            return plain_io(io);
        }
        std::string operator()(const BinRead& e) const { return e.error.message(); }
        std::string operator()(const NotFound& e) const { return "record " + hex_id(e.id) + " is not in the archive"; }
        std::string operator()(const DuplicateId& e) const {
            return "record " + hex_id(e.id) + " appears twice in the directory";
        }
        std::string operator()(const DuplicateNamespacedId& e) const {
            // The namespace is quoted so that its start and end stay visible within the sentence.
            return "record " + hex_id(e.file_id) + " appears twice in namespace " + debug_quote(e.namespace_);
        }
        std::string operator()(const InvalidMagic& e) const { return "not an archive: invalid magic " + one_line(e.text); }
        std::string operator()(const UnsupportedVersion& e) const {
            return "unsupported archive version " + std::to_string(e.version);
        }
        std::string operator()(const InvalidNamespace& e) const { return "invalid namespace " + debug_quote(e.text); }
        std::string operator()(const Corruption& e) const { return "the archive is damaged: " + one_line(e.text); }
        std::string operator()(const DecompressionFailed& e) const {
            return "decompression failed (" + hex_id(e.value) + ")";
        }
        std::string operator()(const PathError& e) const {
            // Gives, for example: cannot open "a.dat": No such file or directory. The source goes
            // through plain_io and not DatError::message(), so no "read error: " comes between.
            return "cannot open " + debug_quote(path_text(e.path)) + ": " + plain_io(e.source);
        }
        std::string operator()(const Other& e) const { return one_line(e.text); }
    };
    return std::visit(Words{}, value_);
}

// Streaming writes the debug form, for all three error types; text meant for people has to be
// asked for with message().
std::ostream& operator<<(std::ostream& out, const IoError& error) { return out << error.debug(); }
std::ostream& operator<<(std::ostream& out, const BinReadError& error) { return out << error.debug(); }
std::ostream& operator<<(std::ostream& out, const DatError& error) { return out << error.debug(); }

// Wraps the text in double quotes and escapes it so that different inputs stay apart: an invalid
// byte 0xFF becomes \xff, while a text that really holds a backslash followed by xff gets its
// backslash doubled.
std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    // The 2 is for the enclosing quotes; escapes can still make the string grow beyond this.
    out.reserve(text.size() + 2);
    utf8::for_each_code_point(
        text, [&](char32_t c) { append_escaped(out, c); },
        [&](std::uint8_t invalid) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(invalid));
            out += buffer;
        });
    out += '"';
    return out;
}

}  // namespace ondrelmoor_dat
