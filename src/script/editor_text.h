#pragma once
// The editor's text without any widget: how the script's bytes become the
// memo's text and how the memo's document becomes bytes again. Opening and
// saving without a change gives back the file byte for byte, except that every
// line break becomes CR LF; a changed byte in a path would change what is
// backed up.
#include <QString>
#include <QStringView>
#include <string>
#include <string_view>

class QTextDocument;

// Every line break (CR LF, a lone CR, a lone LF) becomes CR LF; nothing else changes.
std::string NormaliseLineBreaks(std::string_view bytes);

struct EditorText {
    QString text;
    bool utf8 = false;  // the codec it was read with, to write it back with
};

// UTF-8 when the bytes are valid UTF-8 (an initial byte-order mark kept as
// U+FEFF), otherwise Latin-1. A valid UTF-8 text holding a character that the
// text document turns into a line break (U+2029, U+FDD0, U+FDD1) is read as
// Latin-1, which maps every byte to a character the document keeps.
EditorText DecodeEditorText(std::string_view bytes);

// The inverse of DecodeEditorText. In a Latin-1 text, a typed character
// outside Latin-1 is written as UTF-8 while every other character stays one
// byte, so that the bytes the operator did not touch stay as they were.
std::string EncodeEditorText(QStringView text, bool utf8);

// The document's text with CR LF between its lines and nothing added at the
// end. Unlike QTextDocument::toPlainText(), a non-breaking space stays one.
QString EditorDocumentText(const QTextDocument& document);
