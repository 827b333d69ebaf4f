// DatError to the C ABI's status codes and one-line messages.
#include "error_mapping.hpp"

namespace ondrelmoor_dat::c_api {

namespace {

const IoError* io_error_of(const DatError& error) {
    if (const auto* io = error.get_if<DatError::Io>()) return &io->error;
    if (const auto* path = error.get_if<DatError::PathError>()) return &path->source;
    if (const auto* read = error.get_if<DatError::BinRead>()) return &read->error.io();
    return nullptr;
}

}  // namespace

std::string human_message(const DatError& error) { return error.message(); }

odat_status status_of(const DatError& error) {
    if (error.get_if<DatError::NotFound>() != nullptr) return ODAT_NOT_FOUND;
    if (const IoError* io = io_error_of(error)) {
        switch (io->kind()) {
            case IoErrorKind::OutOfMemory: return ODAT_NO_MEMORY;
            // A block or a size past the end of the file: the archive is damaged, the disk is fine.
            case IoErrorKind::UnexpectedEof: return ODAT_CORRUPT;
            default: return ODAT_IO;
        }
    }
    return ODAT_CORRUPT;
}

const char* status_name(odat_status status) {
    switch (status) {
        case ODAT_OK: return "ODAT_OK";
        case ODAT_NOT_FOUND: return "ODAT_NOT_FOUND";
        case ODAT_IO: return "ODAT_IO";
        case ODAT_CORRUPT: return "ODAT_CORRUPT";
        case ODAT_BAD_ARGUMENT: return "ODAT_BAD_ARGUMENT";
        case ODAT_NO_MEMORY: return "ODAT_NO_MEMORY";
        case ODAT_BUFFER_TOO_SMALL: return "ODAT_BUFFER_TOO_SMALL";
        case ODAT_CLOSED: return "ODAT_CLOSED";
    }
    return "ODAT_UNKNOWN";
}

int os_error_of(const DatError& error) {
    const IoError* io = io_error_of(error);
    return io != nullptr ? io->raw_os_error().value_or(0) : 0;
}

}  // namespace ondrelmoor_dat::c_api
