/*
 * Turns byte strings into Qt text and back; bytes that do not form UTF-8 are read as Latin-1,
 * which has a character for each byte value, so odd input is still shown.
 */
#include "platform/text.h"

namespace platform {

QString ToDisplay(std::string_view bytes) {
    const auto size = static_cast<qsizetype>(bytes.size());
    if (IsWellFormedUtf8(bytes)) return QString::fromUtf8(bytes.data(), size);
    return QString::fromLatin1(bytes.data(), size);
}

QString MessageToDisplay(std::string_view bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        char32_t cp = c;
        const size_t len = Utf8SequenceAt(bytes, i, cp);
        // Just one byte is consumed, so decoding resumes at the next: 41 E9 42 gives "A", U+00E9,
        // "B".
        if (len == 0) {
            out += QChar(c);  // Latin-1
            ++i;
            continue;
        }
        // A QChar holds one UTF-16 unit; the cast would cut U+1F600 to F600, so such characters go
        // in as a surrogate pair.
        if (cp >= 0x10000)
            out += QString::fromUcs4(&cp, 1);
        else
            out += QChar(static_cast<char16_t>(cp));
        i += len;
    }
    return out;
}

std::string FromDisplay(const QString& text, bool asUtf8) {
    if (!asUtf8) {
        bool latin1 = true;
        for (QChar ch : text)
            if (ch.unicode() > 0xFF) {
                latin1 = false;
                break;
            }
        if (latin1) {
            const QByteArray bytes = text.toLatin1();
            return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
        }
    }
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace platform
