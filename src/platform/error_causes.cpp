/*
 * Turns error numbers into the operator's words through two tables, one for system codes and one
 * for libzip's own. ZipErrorCause tries the system part of an error first and passes it to
 * ErrorCause, so a full disk reads the same whether a plain write or libzip met it. Codes that
 * call for the same reaction share a text, and both tables end in a default that keeps the number.
 */
#include "platform/error_causes.h"

#include <zip.h>

#include <cerrno>

namespace platform {

std::string ErrorCause(int code) {
    switch (code) {
        // A read that ended before the data it was promised: no system error.
        case 0: return "file troncato";
        case ENOSPC:
        // A used-up quota stops writes just as a full disk does, even while the disk has space
        // left.
        case EDQUOT: return "disco pieno";
        case EFBIG: return "file troppo grande per il disco";
        case EACCES:
        case EPERM: return "accesso negato";
        case EROFS: return "disco protetto da scrittura";
        case ENOENT: return "file inesistente";
        case ENOTDIR: return "percorso non valido: una sua parte non è una cartella";
        case EISDIR: return "è una cartella";
        case EEXIST: return "esiste già";
        case ENOTEMPTY: return "cartella non vuota";
        case EIO: return "errore di lettura o scrittura sul disco";
        case ENAMETOOLONG: return "nome troppo lungo";
        case ELOOP: return "troppi collegamenti simbolici";
        case EMLINK: return "troppi collegamenti";
        case ENOMEM: return "memoria insufficiente";
        case EMFILE:
        // EMFILE is the limit of the process, ENFILE that of the whole system.
        case ENFILE: return "troppi file aperti";
        case ENODEV:
        case ENXIO:
        case ENOMEDIUM: return "unità non pronta";
        case EBUSY:
        case ETXTBSY: return "in uso";
        case EXDEV: return "origine e destinazione su unità diverse";
        case EINVAL: return "operazione non valida";
        case ENOSYS:
        case EOPNOTSUPP: return "operazione non supportata dall'unità";
        // EWOULDBLOCK has the same value on Linux, so a label of its own would be a duplicate case
        // and not compile.
        case EAGAIN: return "risorsa momentaneamente non disponibile";
        case EINTR: return "operazione interrotta";
        case ECANCELED: return "operazione annullata";
        // ArchiveWriter also reports this code, when a zip record cannot hold a value it must.
        case EOVERFLOW: return "file troppo grande";
        case ESTALE: return "unità di rete non più raggiungibile";
        case ETIMEDOUT: return "tempo scaduto";
        case ENETDOWN:
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ECONNRESET:
        case ECONNABORTED: return "rete non raggiungibile";
        case EBADF: return "file non aperto";
        // EPIPE, for instance, is not in the table and reads "errore di sistema 32" on Linux.
        default: return "errore di sistema " + std::to_string(code);
    }
}

std::string ZipErrorCause(const zip_error* error) {
    const int sys = zip_error_code_system(error);
    // The type is tested because the system part can also hold a zlib code: Z_DATA_ERROR is -3 and
    // would read "errore di sistema -3" if taken for an errno. A system part of 0 is passed over
    // too, since ErrorCause(0) means a truncated file.
    if (zip_error_system_type(error) == ZIP_ET_SYS && sys != 0) return ErrorCause(sys);
    // Reached when there is no system cause to name, so a failed read or write gets only its
    // general text here.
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

}  // namespace platform
