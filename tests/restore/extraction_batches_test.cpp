/*
 * Checks how ticked rows become the file spec texts handed to the unzip component, and how the
 * component's failures become a message. A name is quoted by FileSpecName, joined with others by
 * FileSpecBatches, and must come back from engine::SplitFileSpec as written, apart from its
 * slashes. A text is closed after one hundred rows or when the next name would not fit. On the way
 * back, ExtractionFailures builds the list of failures and ExtractionErrorSummary turns it into a
 * short text and full details.
 */
#include "restore/extraction_batches.h"

#include <gtest/gtest.h>

#include "engine/zip_names.h"

namespace {

// A quotation mark inside a name is doubled and also calls for quoting by itself, so a"b becomes
// "a""b". An empty name stays empty and does not become a pair of quotes.
TEST(FileSpec, NamesAreQuotedOnlyWhenTheyHoldSpacesOrQuotes) {
    const std::pair<const char*, const char*> cases[] = {
        {"A.TXT", "A.TXT"},
        {"sub/dir/a.txt", "sub\\dir\\a.txt"},
        {"Documenti/Relazione finale.docx", "\"Documenti\\Relazione finale.docx\""},
        {"say \"hi\".txt", "\"say \"\"hi\"\".txt\""},
        {"a\"b", "\"a\"\"b\""},
        {"", ""},
    };
    for (const auto& [name, spec] : cases) EXPECT_EQ(FileSpecName(name), spec) << name;
}

struct Listing {
    std::vector<std::string> names;  // rows 1..n
    std::vector<bool> ticked;
    // Counts the heading row as the grid does: rows run from 1 to RowCount() - 1, and row r is
    // element r - 1.
    int RowCount() const { return static_cast<int>(names.size()) + 1; }
    std::vector<std::string> Batches() const {
        return FileSpecBatches(
            RowCount(), [this](int r) { return static_cast<bool>(ticked[static_cast<size_t>(r - 1)]); },
            [this](int r) -> const std::string& { return names[static_cast<size_t>(r - 1)]; });
    }
};

Listing Numbered(int n, size_t width = 4) {
    Listing l;
    for (int i = 1; i <= n; ++i) {
        std::string name = std::to_string(i);
        // Pads to the width, so 7 becomes 0007. The min keeps the unsigned subtraction from
        // wrapping when the number is already longer.
        name.insert(0, width - std::min(width, name.size()), '0');
        l.names.push_back(name);
    }
    l.ticked.assign(static_cast<size_t>(n), true);
    return l;
}

// Cuts at single spaces and knows nothing of quotes, so it suits only the plain names from
// Numbered. A trailing space gives no extra element, which is why the batches are checked for one
// separately.
std::vector<std::string> Split(const std::string& spec) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < spec.size()) {
        size_t end = spec.find(' ', start);
        if (end == std::string::npos) end = spec.size();
        out.push_back(spec.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

TEST(FileSpec, BatchesOfAtMostOneHundredRows) {
    {
        const auto b = Numbered(250).Batches();
        ASSERT_EQ(b.size(), 3u);
        EXPECT_EQ(Split(b[0]).size(), 100u);
        EXPECT_EQ(Split(b[0]).front(), "0001");
        EXPECT_EQ(Split(b[0]).back(), "0100");
        EXPECT_EQ(Split(b[1]).front(), "0101");
        EXPECT_EQ(Split(b[1]).back(), "0200");
        EXPECT_EQ(Split(b[2]).size(), 50u);
        EXPECT_EQ(Split(b[2]).back(), "0250");
        EXPECT_NE(b[2].back(), ' ');
    }
    {
        // The last batch ends at row 100; the final one is empty (no extraction).
        const auto b = Numbered(100).Batches();
        ASSERT_EQ(b.size(), 2u);
        EXPECT_EQ(Split(b[0]).size(), 100u);
        EXPECT_EQ(b[1], "");
    }
    {
        // Rows are counted whether ticked or not.
        Listing l = Numbered(150);
        // Rows 101 to 150 are not moved up into the first text; it stays empty and keeps its place
        // in the list.
        for (int i = 0; i < 100; ++i) l.ticked[static_cast<size_t>(i)] = false;
        const auto b = l.Batches();
        ASSERT_EQ(b.size(), 2u);
        EXPECT_EQ(b[0], "");
        EXPECT_EQ(Split(b[1]).size(), 50u);
    }
    {
        // A ticked row without a name adds only a space, which the flush removes.
        Listing l{{""}, {true}};
        EXPECT_EQ(l.Batches(), std::vector<std::string>{""});
    }
}

TEST(FileSpec, LongNamesNeverOverflowTheFileSpecText) {
    // One hundred names of 400 characters stay within a single batch by rows, so only the length
    // can split them.
    Listing l = Numbered(100, 400);
    const auto b = l.Batches();
    size_t names = 0;
    for (const auto& spec : b) {
        EXPECT_LT(spec.size(), kFileSpecCapacity);
        if (!spec.empty()) names += Split(spec).size();
    }
    EXPECT_EQ(names, 100u);
    // By rows alone there would be two texts, a full one and the empty last one; a third proves a
    // split by size.
    EXPECT_GE(b.size(), 3u);
    // A name longer than any text still goes, alone.
    Listing huge{{std::string(40000, 'x'), "y"}, {true, true}};
    EXPECT_EQ(huge.Batches(), (std::vector<std::string>{std::string(40000, 'x'), "y"}));
}

TEST(FileSpec, ErrorSummary) {
    EXPECT_EQ(ExtractionErrorSummary({}).text, "");
    EXPECT_EQ(ExtractionErrorSummary({{"a", "danneggiato"}, {"b", "nome rifiutato"}}).text,
              "Recupero dati completato con errori:\na: danneggiato\nb: nome rifiutato");
    // The same plural rule as the backup's summary, and every failure in the details.
    for (const auto& [count, tail] :
         {std::pair{21, "\nm20: x\n... e un altro errore"}, {25, "\nm20: x\n... e altri 5 errori"}}) {
        // The box lists 20 failures and counts the rest: 21 leaves one, in the singular, and 25
        // leaves 5.
        std::vector<ExtractionFailure> many;
        for (int i = 1; i <= count; ++i) many.push_back({"m" + std::to_string(i), "x"});
        const platform::SummaryBox box = ExtractionErrorSummary(many);
        EXPECT_TRUE(box.text.ends_with(tail)) << box.text;
        EXPECT_EQ(box.text.find("m21"), std::string::npos);
        EXPECT_TRUE(box.details.ends_with("\nm" + std::to_string(count) + ": x")) << box.details;
    }
    // A long member name keeps its file name in the box and is whole in the details.
    const std::string deep = "DATI/" + std::string(150, 'D') + "/SUB/segreto.dbf";
    const platform::SummaryBox box = ExtractionErrorSummary({{deep, "esiste già"}});
    EXPECT_TRUE(box.text.ends_with("/.../SUB/segreto.dbf: esiste già")) << box.text;
    EXPECT_EQ(box.details, deep + ": esiste già");

    // The count decides: with 0 there are no failures, whatever the list and the text say.
    EXPECT_TRUE(ExtractionFailures(0, {{"a", "x"}}, "a: x").empty());
    // The member list wins over the text, which could not be cut reliably: "a: b: x" does not show
    // which colon ends the name.
    const std::vector<engine::TUnzipFailure> members{{"a: b", "x"}, {"c", "y: z"}};
    const auto byMember = ExtractionFailures(2, members, "a: b: x\nc: y: z");
    ASSERT_EQ(byMember.size(), 2u);
    EXPECT_EQ(byMember[0].Name, "a: b");
    EXPECT_EQ(byMember[1].Cause, "y: z");
    // Without a member list each line that is not empty becomes a cause with no name. The carriage
    // return is dropped, and the colon of C:\D: is not taken for the end of a name.
    const auto whole = ExtractionFailures(2, {}, "C:\\D: x\r\n\nsecond\n");
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_EQ(whole[0].Name, "");
    EXPECT_EQ(whole[0].Cause, "C:\\D: x");
    // A count above zero without a text still gives one entry, so the failure is not lost.
    EXPECT_EQ(ExtractionFailures(3, {}, "").size(), 1u);
}

}  // namespace

namespace {
// The unzip component must read back exactly the names the restore wrote.
TEST(FileSpec, TheComponentSplitsBackTheNamesWritten) {
    // Leading spaces, a closing quotation mark and a directory's final slash are the places where
    // splitting could go wrong: x" travels as "x""" and has to come back as x".
    Listing l{{"a.txt", "Documenti/Relazione finale.docx", "say \"hi\".txt", "  lead", "x\"", "dir/sub/"},
              {true, true, true, true, true, true}};
    const auto batches = l.Batches();
    ASSERT_EQ(batches.size(), 1u);
    const std::vector<std::string> expected{
        "a.txt", "Documenti\\Relazione finale.docx", "say \"hi\".txt", "  lead", "x\"", "dir\\sub\\"};
    EXPECT_EQ(engine::SplitFileSpec(batches[0]), expected);
}
}  // namespace
