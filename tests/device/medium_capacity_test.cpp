// The capacity of the medium in a drive as the drive reports it, for every
// medium of the virtual writer, blank and written; and layer 0's size.
#include "device/medium_capacity.h"

#include <gtest/gtest.h>

#include "device/mmc_records.h"
#include "tests/device/scripted_drive.h"

namespace arv::device {
namespace {

using test_support::VirtualDevice;

TEST(MediumCapacity, WhatAnEmptyMediumOfTheInsertedKindHolds) {
    const struct {
        MediumKind kind;
        bool written;
        std::optional<uint32_t> capacity;
    } rows[] = {
        {MediumKind::DvdMinusR, false, 2297888},
        {MediumKind::DvdMinusRw, false, 2297888},
        {MediumKind::DvdMinusRDl, false, 4171104},
        {MediumKind::DvdPlusR, false, 2295104},
        {MediumKind::DvdPlusRw, false, 2295104},
        {MediumKind::DvdPlusRDl, false, 4173824},
        {MediumKind::DvdRam, false, 2236704},
        {MediumKind::CdR, false, 359843},
        {MediumKind::BdR, false, 12219392},
        {MediumKind::BdRe, false, 12219392},
        // Rewritable media keep their whole size once written; a disc written
        // in sequence no longer tells what it held when empty.
        {MediumKind::DvdRam, true, 2236704},
        {MediumKind::DvdMinusR, true, std::nullopt},
        {MediumKind::CdR, true, std::nullopt},
        {MediumKind::DvdRom, false, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(TraitsOf(row.kind).name) + (row.written ? " written" : ""));
        VirtualDevice v(row.kind);
        if (row.written) {
            ASSERT_TRUE(v.f.Write(0, 32, 0x5A).Succeeded());
        }
        TProfileList profiles(*v.device);
        ASSERT_TRUE(profiles.Read());
        EXPECT_EQ(ReadEmptyMediumCapacity(*v.device, profiles.CurrentProfile()), row.capacity);
    }
}

TEST(MediumCapacity, Layer0OfADoubleLayerDvd) {
    VirtualDevice plus(MediumKind::DvdPlusRDl);
    EXPECT_EQ(ReadLayer0Capacity(*plus.device), 2086912u);
    VirtualDevice minus(MediumKind::DvdMinusRDl);
    EXPECT_EQ(ReadLayer0Capacity(*minus.device), 4171104u / 2);
    VirtualDevice single(MediumKind::DvdPlusR);
    EXPECT_EQ(ReadLayer0Capacity(*single.device), std::nullopt);
}

}  // namespace
}  // namespace arv::device
