/*
 * Puts a libzip error into one Italian phrase for the operator: a system error with an errno is
 * worded by ErrorCause, anything else by the library's own code, where related codes share a
 * phrase and a code without one is given as its number.
 */
#include "engine/zip_library.h"

#include "system/error_causes.h"

namespace engine {

using platform::ErrorCause;

std::string ZipErrorCause(const zip_error* error) {
    const int sys = zip_error_code_system(error);
    // The type is checked because the system part is an errno only for ZIP_ET_SYS; for a zlib
    // error it holds zlib's own number. With errno 0 there is no cause to name, so ZIP_ER_READ,
    // for one, then gets its phrase from the switch.
    if (zip_error_system_type(error) == ZIP_ET_SYS && sys != 0) return ErrorCause(sys);
    switch (zip_error_code_zip(error)) {
        case ZIP_ER_OK: return "nessun errore";
        case ZIP_ER_NOZIP:
        case ZIP_ER_INCONS:
        case ZIP_ER_EOF: return "non è un archivio zip valido";
        case ZIP_ER_MULTIDISK: return "archivio su più dischi non supportato";
        case ZIP_ER_CRC: return "CRC errato: dati danneggiati";
        case ZIP_ER_ZLIB:
        case ZIP_ER_COMPRESSED_DATA: return "dati compressi danneggiati";
        case ZIP_ER_MEMORY: return "memoria insufficiente";
        case ZIP_ER_COMPNOTSUPP: return "metodo di compressione non supportato";
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD: return "archivio cifrato: non supportato";
        case ZIP_ER_NOENT: return "elemento non presente nell'archivio";
        case ZIP_ER_EXISTS: return "esiste già";
        case ZIP_ER_CHANGED: return "archivio modificato durante la lettura";
        case ZIP_ER_RDONLY: return "archivio in sola lettura";
        case ZIP_ER_CANCELLED: return "operazione annullata";
        case ZIP_ER_READ: return "errore di lettura";
        case ZIP_ER_WRITE: return "errore di scrittura";
        case ZIP_ER_SEEK:
        case ZIP_ER_TELL: return "errore di posizionamento nel file";
        case ZIP_ER_OPEN:
        case ZIP_ER_TMPOPEN: return "file non aperto";
        case ZIP_ER_RENAME:
        case ZIP_ER_REMOVE:
        case ZIP_ER_CLOSE: return "archivio non completato";
        default: return "errore del motore zip " + std::to_string(zip_error_code_zip(error));
    }
}

}  // namespace engine
