/*
 * Tests the conversions between a script's bytes and the text of an editor. Line breaks are
 * unified to CR LF, bytes are decoded into a string plus a flag for the codec, and the string is
 * encoded back under that flag. The decoding table also runs backwards, so its inputs must return
 * byte for byte. The last test passes text through a real QPlainTextEdit document and reads it
 * back.
 */
#include "script/editor_text.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>

using namespace std::string_view_literals;

namespace {

// Every character as written: fromUtf16 would drop a leading U+FEFF and stop at U+0000.
QString Q(std::u16string_view s) { return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size())); }

struct BreakCase {
    std::string in, out;
};

}  // namespace

TEST(EditorText, EveryLineBreakBecomesCrLf) {
    for (const BreakCase& c :
         {BreakCase{"", ""}, BreakCase{"A", "A"}, BreakCase{"A\r\nB", "A\r\nB"}, BreakCase{"A\nB\n", "A\r\nB\r\n"},
          BreakCase{"A\rB\r", "A\r\nB\r\n"}, BreakCase{"\n\r", "\r\n\r\n"}, BreakCase{"A\r\r\nB", "A\r\n\r\nB"},
          BreakCase{"A\n\r\nB\r\n\n", "A\r\n\r\nB\r\n\r\n"}, BreakCase{"\t\x1a\x00\x0b\x0c", "\t\x1a\x00\x0b\x0c"}})
        EXPECT_EQ(NormaliseLineBreaks(c.in), c.out) << c.in;
    // The explicit length keeps the NUL, where a plain literal would end. Four bytes become five
    // because only the lone LF gains a CR.
    const std::string nul("A\0\nB", 4);
    EXPECT_EQ(NormaliseLineBreaks(nul), std::string("A\0\r\nB", 5));
}

TEST(EditorText, CodecIsUtf8OnlyWhenTheDocumentKeepsEveryCharacter) {
    struct Case {
        std::string bytes;
        bool utf8;
        QString text;
    };
    // Valid UTF-8 alone does not set the flag: EF B7 90 is a correct encoding of the noncharacter
    // U+FDD0, yet it must come back as three Latin-1 characters.
    for (const Case& c : {
             Case{"", true, QString()},
             Case{"C:\\PERCH\xc3\xa9", true, QStringLiteral("C:\\PERCHé")},
             Case{"C:\\PERCH\xe9", false, QStringLiteral("C:\\PERCHé")},
             Case{"A\xa0"
                  "B",
                  false, Q(u"A\u00a0B"sv)},
             Case{"\xef\xbb\xbf"
                  "A",
                  true, Q(u"\ufeffA"sv)},
             Case{"A\xe2\x80\xa8"
                  "B",
                  true, Q(u"A\u2028B"sv)},
             // U+2029 would become a block break in the document.
             Case{"A\xe2\x80\xa9"
                  "B",
                  false,
                  QString::fromLatin1("A\xe2\x80\xa9"
                                      "B")},
             Case{"\xef\xb7\x90", false, QString::fromLatin1("\xef\xb7\x90")},
             Case{"\xc3", false, QString::fromLatin1("\xc3")},
         }) {
        const EditorText t = DecodeEditorText(c.bytes);
        EXPECT_EQ(t.utf8, c.utf8) << c.bytes;
        EXPECT_EQ(t.text, c.text) << c.bytes;
        // The flag has to travel with the text: the lone byte E9 decodes as é with utf8 false, and
        // encoding é with true would write C3 A9 instead.
        EXPECT_EQ(EncodeEditorText(t.text, t.utf8), c.bytes);
    }
}

TEST(EditorText, TypedCharactersOutsideLatin1DoNotRecodeTheRest) {
    // The Latin-1 bytes the operator did not touch stay single bytes.
    EXPECT_EQ(EncodeEditorText(Q(u"\u00e9\u20ac\U0001F600\u00a0"sv), false), "\xe9\xe2\x82\xac\xf0\x9f\x98\x80\xa0");
    EXPECT_EQ(EncodeEditorText(Q(u"\u00e9\u20ac"sv), true), "\xc3\xa9\xe2\x82\xac");
}

TEST(EditorText, DocumentTextKeepsNonBreakingSpacesAndBreaksAsCrLf) {
    QPlainTextEdit memo;
    const QString text = Q(u"C:\\A\u00a0B\t\u0001\r\n\r\nLAST\u2028X\u0000"sv);
    memo.setPlainText(text);
    // toPlainText() changes both; the fault this function exists for.
    ASSERT_NE(memo.toPlainText(), text);
    // The document holds blocks rather than CR LF pairs, so the breaks must be put back between
    // blocks, while U+2028 stays inside its block.
    EXPECT_EQ(EditorDocumentText(*memo.document()), text);
    memo.setPlainText(QStringLiteral("A\r\n"));
    EXPECT_EQ(EditorDocumentText(*memo.document()), QStringLiteral("A\r\n"));
    memo.setPlainText(QString());
    EXPECT_EQ(EditorDocumentText(*memo.document()), QString());
}
