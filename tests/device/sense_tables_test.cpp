/*
 * Checks the sense-text and status-name lookups. FindSenseText maps a sense key, ASC and ASCQ to a
 * row's text. When no exact row exists it falls back to the key's general (key, 0, 0) row, and it
 * gives an empty view for keys above 0x0F. SenseTextRows exposes the whole table, whose size,
 * uniqueness and text limits are pinned here. StatusName maps status bytes to names and gives
 * SS_UNKNOWN for any code it does not list.
 */
#include "device/sense_tables.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace arv::device {
namespace {

// Each case is either an exact lookup or a fallback. Texts are compared byte for byte, so the
// table's exact wording and any trailing spaces are part of what is pinned.
TEST(SenseTables, ExactRowsAndFallbacks) {
    const struct {
        uint8_t key, asc, ascq;
        std::string_view text;
    } cases[] = {
        {0x03, 0x31, 0x01, "Medium error, format command failed"},
        {0x02, 0x04, 0x99, "Not ready"},           // no row: falls back to (key, 0, 0)
        {0x0C, 0x12, 0x34, "Obsolete Sense Key"},  // the same fallback
        {0x10, 0x00, 0x00, ""},                    // no such key
        {0x10, 0x04, 0x01, ""},
        {0x01, 0x0B, 0x00, "Warning "},  // trailing space kept
        {0x01, 0x5D, 0x02, "logical unit prediction thresold exceeded"},
        {0x06, 0x28, 0x00, "Unit attention, Not ready to ready change, medium may havbe changed"},
        {0x03, 0x11, 0x0E, "Cannot decompress using declared algorythm"},
        {0x0B, 0x11, 0x11, "Aborted command, read errror, loss of streaming"},
        {0x09, 0x80, 0x05, "Illegal pause length"},
        {0x05, 0x24, 0x00, "Illegal request, Invalid field in CDB"},
        {0x02, 0x3A, 0x00, "NOT READY, no Media inserted"},
        {0x00, 0x80, 0x08, "Quill-moor VXD: Can't set Srb Buffer"},
        {0x0F, 0x00, 0x00, "Reserved sense"},
    };
    // The streamed hex triple names the failing case, since the loop itself reports no index.
    for (const auto& c : cases)
        EXPECT_EQ(FindSenseText(c.key, c.asc, c.ascq), c.text)
            << std::hex << int(c.key) << "/" << int(c.asc) << "/" << int(c.ascq);
}

TEST(SenseTables, EveryKeyHasItsGeneralRowAndCodesAreUnique) {
    const auto rows = SenseTextRows();
    // The row count is fixed, so adding or removing any table row must update this number.
    EXPECT_EQ(rows.size(), 299u);
    std::set<std::tuple<int, int, int>> seen;
    for (const auto& row : rows) {
        // set::insert returns false in .second for a triple already seen, which flags a duplicate
        // code.
        EXPECT_TRUE(seen.insert({row.key, row.asc, row.ascq}).second)
            << "duplicate " << int(row.key) << "/" << int(row.asc) << "/" << int(row.ascq);
        EXPECT_LE(row.key, 0x0F);
        EXPECT_FALSE(row.text.empty());
        // Every row's text is capped at 101 characters.
        EXPECT_LE(row.text.size(), 101u);
    }
    // An unknown qualifier under any key still gets that key's general text.
    for (int key = 0; key <= 0x0F; ++key)
        EXPECT_FALSE(FindSenseText(uint8_t(key), 0xEE, 0xEE).empty()) << key;
}

// 0xEA lies between two named codes yet maps to SS_UNKNOWN, so names are found by listed value,
// not by range.
TEST(SenseTables, StatusNames) {
    EXPECT_EQ(StatusName(0x00), "SS_PENDING");
    EXPECT_EQ(StatusName(0x01), "SS_COMP");
    EXPECT_EQ(StatusName(0x04), "SS_ERR");
    EXPECT_EQ(StatusName(0xE6), "SS_BUFFER_TO_BIG");
    EXPECT_EQ(StatusName(0xEB), "SS_INVALID_ASPI");
    EXPECT_EQ(StatusName(0xEA), "SS_UNKNOWN");
    EXPECT_EQ(StatusName(0x03), "SS_UNKNOWN");
}

}  // namespace
}  // namespace arv::device
