// A message joins the program's texts (UTF-8) with script values that may be
// Latin-1: each part reads as it was written.
#include <gtest/gtest.h>

#include "platform/dialogs.h"
#include "platform/text.h"
#include "support/widgets/box_recorder.h"

TEST(MessageText, EachPartIsDecodedOnItsOwn) {
    const struct {
        std::string bytes;
        const char* shown;  // UTF-8
    } cases[] = {
        {"origine pi\xC3\xB9 lunga", "origine più lunga"},  // the program's own text
        {"C:\\CITT\xC0\\CAFF\xC8", "C:\\CITTÀ\\CAFFÈ"},     // a Latin-1 value alone
        {"riga 2, C:\\CITT\xC0: origine pi\xC3\xB9 lunga", "riga 2, C:\\CITTÀ: origine più lunga"},
        {"\xE8 \xC3\xA8", "è è"},           // Latin-1 then UTF-8
        {"fine \xC3", "fine Ã"},            // a cut sequence
        {"\xED\xA0\x80", "í\u00A0\u0080"},  // a surrogate is no UTF-8
        {"\xF0\x9F\x98\x80!", "\U0001F600!"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::MessageToDisplay(c.bytes), QString::fromUtf8(c.shown)) << c.bytes;
}

TEST(MessageText, BoxesShowBothPartsRight) {
    BoxRecorder boxes;
    platform::ShowMessage(
        "Compressione dati completata con errori:\nriga 2, FILE ORIGINE = C:\\CITT\xC0: "
        "origine pi\xC3\xB9 lunga di 2047 caratteri",
        "riga 2, FILE ORIGINE = C:\\CITT\xC0");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, QString::fromUtf8("Compressione dati completata con errori:\nriga 2, FILE ORIGINE = "
                                                     "C:\\CITTÀ: origine più lunga di 2047 caratteri"));
    EXPECT_EQ(boxes.boxes[0].details, QString::fromUtf8("riga 2, FILE ORIGINE = C:\\CITTÀ"));
}
