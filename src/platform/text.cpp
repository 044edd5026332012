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
