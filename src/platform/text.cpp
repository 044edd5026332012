#include "platform/text.h"

#include <QStringDecoder>

namespace platform {

std::string UpperAZ(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool IsValidUtf8(std::string_view bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() is lazy: the bytes are only decoded when its result becomes a QString.
    const QString decoded =
        decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !decoder.hasError();
}

QString ToDisplay(std::string_view bytes) {
    const auto size = static_cast<qsizetype>(bytes.size());
    if (IsValidUtf8(bytes)) return QString::fromUtf8(bytes.data(), size);
    return QString::fromLatin1(bytes.data(), size);
}

namespace {

// Length of the well-formed UTF-8 sequence at `at` (0 when there is none) and its code point.
size_t Utf8SequenceAt(std::string_view b, size_t at, char32_t& cp) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
    const unsigned char lead = byte(at);
    size_t len;
    char32_t min;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2, min = 0x80, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3, min = 0x800, cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4, min = 0x10000, cp = lead & 0x07;
    } else {
        return 0;
    }
    if (at + len > b.size()) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

QString MessageToDisplay(std::string_view bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        char32_t cp = c;
        const size_t len = c < 0x80 ? 1 : Utf8SequenceAt(bytes, i, cp);
        if (len == 0) {
            out += QChar(c);  // Latin-1
            ++i;
            continue;
        }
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
