#include "script/editor_text.h"

#include <QStringDecoder>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>

#include "platform/text.h"

std::string NormaliseLineBreaks(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 16);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// Characters that QTextCursor::insertText turns into block separators; CR and
// LF are handled by the line-break normalisation before.
bool DocumentBreaksAt(char16_t c) { return c == 0x2029 || c == 0xFDD0 || c == 0xFDD1; }

}  // namespace

EditorText DecodeEditorText(std::string_view bytes) {
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (platform::IsWellFormedUtf8(bytes)) {
        // QString::fromUtf8 drops an initial byte-order mark; keeping it is
        // what makes the save give back the same bytes.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        QString text = decoder.decode(view);
        if (!decoder.hasError() &&
            std::none_of(text.cbegin(), text.cend(), [](QChar c) { return DocumentBreaksAt(c.unicode()); }))
            return {std::move(text), true};
    }
    return {QString::fromLatin1(view), false};
}

std::string EncodeEditorText(QStringView text, bool utf8) {
    if (utf8) {
        const QByteArray bytes = text.toUtf8();
        return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i].unicode() <= 0xFF) {
            out += static_cast<char>(text[i].unicode());
            ++i;
            continue;
        }
        // A run of characters outside Latin-1, surrogate pairs included.
        qsizetype j = i;
        while (j < text.size() && text[j].unicode() > 0xFF) ++j;
        const QByteArray run = text.sliced(i, j - i).toUtf8();
        out.append(run.constData(), static_cast<size_t>(run.size()));
        i = j;
    }
    return out;
}

QString EditorDocumentText(const QTextDocument& document) {
    // toPlainText() would turn U+00A0 into a space and U+2028 into LF; the
    // blocks' own text holds every character as it is.
    QString out;
    out.reserve(document.characterCount() + document.blockCount());
    for (QTextBlock block = document.firstBlock(); block.isValid(); block = block.next()) {
        if (block != document.firstBlock()) out += QStringLiteral("\r\n");
        out += block.text();
    }
    return out;
}
