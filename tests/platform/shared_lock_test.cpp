// Shared holders of a named mutex and instance slots, across processes.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>

#include "platform/instance_slots.h"
#include "platform/named_mutex.h"
#include "tests/support/spawned_process.h"

namespace arv::platform {
namespace {

using namespace std::chrono_literals;
using Peer = std::unique_ptr<test::SpawnedProcess>;

// Runs the helper with a command and a lock or slot name; its first output line reports its state.
Peer StartPeer(const char* command, const char* name) {
    return std::make_unique<test::SpawnedProcess>(
        std::vector<std::string>{ARV_PLATFORM_PEER, command, name});
}

TEST(SharedNamedMutex, HeldUntilTheLastOfFourHoldersEnds) {
    const char* name = "VIDMORPHTODVD_RUNNING";
    // The name must start free, otherwise the later held checks would prove nothing.
    EXPECT_FALSE(NamedMutex::IsHeld(name));
    std::vector<Peer> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(StartPeer("hold-shared", name));
        ASSERT_EQ(holders.back()->ReadLine(), "ready") << "holder " << i;
    }
    EXPECT_TRUE(NamedMutex::IsHeld(name));
    EXPECT_FALSE(NamedMutex::TryAcquire(name)) << "an exclusive holder got in among shared ones";

    // Two end by kill -9, one normally; the marker stays until the last goes.
    holders[0]->Signal(SIGKILL);
    EXPECT_EQ(holders[0]->Wait(), 128 + SIGKILL);
    EXPECT_TRUE(NamedMutex::IsHeld(name));
    // Closing its input ends this holder normally with status 0, unlike the killed ones.
    holders[1]->CloseInput();
    EXPECT_EQ(holders[1]->Wait(), 0);
    EXPECT_TRUE(NamedMutex::IsHeld(name));
    holders[2]->Signal(SIGKILL);
    EXPECT_EQ(holders[2]->Wait(), 128 + SIGKILL);
    EXPECT_TRUE(NamedMutex::IsHeld(name));
    holders[3]->Signal(SIGKILL);
    EXPECT_EQ(holders[3]->Wait(), 128 + SIGKILL);
    // The name is free only after the fourth holder is gone, even though three of them never
    // released it themselves.
    EXPECT_FALSE(NamedMutex::IsHeld(name));
    EXPECT_TRUE(NamedMutex::TryAcquire(name));
}

TEST(SharedNamedMutex, SharedAndExclusiveExcludeEachOther) {
    const char* name = "ZAVIDADUDA_RUNNING";
    auto first = NamedMutex::TryAcquire(name, LockMode::kShared);
    auto second = NamedMutex::TryAcquire(name, LockMode::kShared);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_TRUE(NamedMutex::IsHeld(name));
    // An exclusive acquire with a 30 ms limit fails while either shared holder remains.
    EXPECT_FALSE(NamedMutex::Acquire(name, 30ms));
    first->Release();
    EXPECT_TRUE(NamedMutex::IsHeld(name));
    second->Release();
    EXPECT_FALSE(NamedMutex::IsHeld(name));

    auto exclusive = NamedMutex::TryAcquire(name);
    ASSERT_TRUE(exclusive);
    // Once the name is held exclusively, a shared try is refused too, so exclusion works in both
    // directions.
    EXPECT_FALSE(NamedMutex::TryAcquire(name, LockMode::kShared));
}

TEST(InstanceSlots, FourSlotsThenNoneAndAFreedSlotIsReused) {
    const char* name = "VidmorphToDVD.instance";
    std::map<std::string, Peer> by_slot;
    for (int i = 0; i < 4; ++i) {
        auto peer = StartPeer("claim-slot", name);
        auto line = peer->ReadLine();
        ASSERT_TRUE(line);
        // Keyed by the printed line, so four distinct keys prove four different slots.
        by_slot[*line] = std::move(peer);
    }
    ASSERT_EQ(by_slot.size(), 4u);
    for (const char* slot : {"slot 0", "slot 1", "slot 2", "slot 3"})
        EXPECT_TRUE(by_slot.count(slot)) << slot;
    EXPECT_EQ(InstanceSlot::CountHeld(name, 4), 4);
    // With all four taken, a claim here fails and a fifth process prints 'slot none'.
    EXPECT_FALSE(InstanceSlot::Claim(name, 4));
    auto fifth = StartPeer("claim-slot", name);
    EXPECT_EQ(fifth->ReadLine(), "slot none");

    // The holder of slot 2 is killed; the next instance gets index 2.
    by_slot["slot 2"]->Signal(SIGKILL);
    // Wait returns a nonzero status for the killed holder, which converts to true.
    ASSERT_TRUE(by_slot["slot 2"]->Wait());
    EXPECT_EQ(InstanceSlot::CountHeld(name, 4), 3);
    auto slot = InstanceSlot::Claim(name, 4);
    ASSERT_TRUE(slot);
    // Index 2 is the only free slot, so the claim can only get that one, and after it none remain.
    EXPECT_EQ(slot->Index(), 2);
    EXPECT_FALSE(InstanceSlot::Claim(name, 4));
}

}  // namespace
}  // namespace arv::platform
