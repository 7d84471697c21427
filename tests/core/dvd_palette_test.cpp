/*
 * Checks TDVDPalette. Colours are compared on their low 24 bits, so the top transparency byte
 * neither creates a new entry nor blocks a match. The table holds at most 16 colours. FindNearest
 * gives the closest entry, the lower index on a tie and 0 for an empty palette. LoadEntries
 * replaces the whole table from 64 bytes, four per colour.
 */
#include "core/dvd_palette.h"

#include <gtest/gtest.h>

namespace arv {
namespace {

TEST(DvdPalette, TransparencyIsNotPartOfAColour) {
    TDVDPalette p;
    p.AddColor(0x00FFFFFF);
    p.AddColor(0x80FFFFFF);
    EXPECT_EQ(p.Count(), 1);
    EXPECT_EQ(p.GetColor(0), 0x00FFFFFFu);
    EXPECT_EQ(p.FindColor(0xFFFFFFFF), 0);
    EXPECT_EQ(p.FindColor(0x00FFFFFE), -1);
}

TEST(DvdPalette, SeventeenthColourIsDropped) {
    TDVDPalette p;
    for (uint32_t i = 0; i < 17; ++i)
        p.AddColor(i * 0x10);
    EXPECT_EQ(p.Count(), 16);
    EXPECT_EQ(p.FindColor(16 * 0x10), -1);
    EXPECT_EQ(p.GetColor(15), 15u * 0x10);
}

TEST(DvdPalette, FindNearest) {
    TDVDPalette p;
    EXPECT_EQ(p.FindNearest(0x00123456), 0);
    p.AddColor(0x00000000);
    p.AddColor(0x00FFFFFF);
    p.AddColor(0x00FF0000);
    // 0x00F01010 is nearest the red at index 2, and 0xE0E0E0 is nearest the white at index 1.
    EXPECT_EQ(p.FindNearest(0x00F01010), 2);
    EXPECT_EQ(p.FindNearest(0x00E0E0E0), 1);
    TDVDPalette tie;
    tie.AddColor(0x00000010);
    tie.AddColor(0x00000030);
    // 0x20 is 0x10 away from both entries, and the lower index wins.
    EXPECT_EQ(tie.FindNearest(0x00000020), 0);
}

TEST(DvdPalette, LoadEntriesFillsTheTable) {
    uint8_t raw[64] = {};
    for (int i = 0; i < 16; ++i) {
        // Each entry's four bytes are read with byte 0 lowest and byte 3 on top, so entry 5 (bytes
        // 05 00 80 01) becomes 0x01800005.
        raw[i * 4] = static_cast<uint8_t>(i);
        raw[i * 4 + 2] = 0x80;
        raw[i * 4 + 3] = 0x01;
    }
    TDVDPalette p;
    p.AddColor(0x00ABCDEF);
    p.LoadEntries(std::span<const uint8_t, 64>(raw));
    EXPECT_EQ(p.Count(), 16);
    EXPECT_EQ(p.GetColor(0), 0x01800000u);
    EXPECT_EQ(p.GetColor(5), 0x01800005u);
    // The loaded table already holds 16 colours and the earlier 0x00ABCDEF is gone, so this colour
    // is dropped.
    p.AddColor(0x00123456);
    EXPECT_EQ(p.Count(), 16);
    EXPECT_EQ(p.FindColor(0x00123456), -1);
}

}  // namespace
}  // namespace arv
