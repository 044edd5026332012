/*
 * Turns an errno value into a short Italian phrase through one switch that keeps no state. Codes
 * that call for the same words share a return, and a code without a case keeps its number in the
 * text.
 */
#include "system/error_causes.h"

#include <cerrno>

namespace platform {

std::string ErrorCause(int code) {
    switch (code) {
        // A read that ended before the data it was promised: no system error.
        case 0: return "file troncato";
        case ENOSPC:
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
        case ENFILE: return "troppi file aperti";
        // ENODEV is also what SetCurrentDir throws and CreateDir returns when HostPath finds no
        // usable drive, so an unmapped letter reads as a drive that is not ready.
        case ENODEV:
        case ENXIO:
        case ENOMEDIUM: return "unità non pronta";
        case EBUSY:
        case ETXTBSY: return "in uso";
        case EXDEV: return "origine e destinazione su unità diverse";
        case EINVAL: return "operazione non valida";
        case ENOSYS:
        case EOPNOTSUPP: return "operazione non supportata dall'unità";
        // On Linux EWOULDBLOCK has the same value as EAGAIN; a case of its own would be a
        // duplicate label and would not compile.
        case EAGAIN: return "risorsa momentaneamente non disponibile";
        case EINTR: return "operazione interrotta";
        case ECANCELED: return "operazione annullata";
        case EOVERFLOW: return "file troppo grande";
        case ESTALE: return "unità di rete non più raggiungibile";
        case ETIMEDOUT: return "tempo scaduto";
        case ENETDOWN:
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ECONNRESET:
        case ECONNABORTED: return "rete non raggiungibile";
        case EBADF: return "file non aperto";
        // Negative values land here too: kEndOfFile (-1) would read "errore di sistema -1", so a
        // caller of PreadFull words that result itself.
        default: return "errore di sistema " + std::to_string(code);
    }
}

}  // namespace platform
