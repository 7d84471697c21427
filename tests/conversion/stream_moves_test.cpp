// Which streams of a transport stream its programme moved to new PIDs, judged
// from the packets and PMT versions a reader meets: from the start, and at the
// file's end for streams that begin only further on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversion/stream_moves.h"

namespace arv {
namespace {

constexpr AVMediaType kPicture = AVMEDIA_TYPE_VIDEO;
constexpr AVMediaType kSound = AVMEDIA_TYPE_AUDIO;

// Streams read in turn for a while, the programmes' PMTs at these versions.
struct TStretch {
    std::vector<int> streams;
    std::vector<TPmtVersion> versions;
    int rounds = 100;
};

struct TMovesCase {
    const char* name;
    std::vector<TMovingStream> streams;
    std::vector<TStretch> start;  // read from the start
    std::vector<TStretch> end;    // read at the file's end
    std::vector<int> moved_from;
};

void PrintTo(const TMovesCase& c, std::ostream* os) {
    *os << c.name;
}

class StreamMoves : public ::testing::TestWithParam<TMovesCase> {};

TEST_P(StreamMoves, AreJudgedFromPacketsAndPmtVersions) {
    const TMovesCase& c = GetParam();
    TStreamMoves moves(c.streams);
    for (const TStretch& s : c.start)
        for (int r = 0; r < s.rounds; ++r)
            for (const int stream : s.streams)
                moves.Read(stream, s.versions);
    if (!c.end.empty())
        moves.Skip();
    for (const TStretch& s : c.end)
        for (int r = 0; r < s.rounds; ++r)
            for (const int stream : s.streams)
                moves.Read(stream, s.versions);
    EXPECT_EQ(moves.MovedFrom(), c.moved_from);
}

const std::vector<TMovingStream> kTwoOfEach = {
    {kPicture, 100}, {kSound, 100}, {kPicture, 100}, {kSound, 100}};
const std::vector<TPmtVersion> kFirst = {{100, 0}};
const std::vector<TPmtVersion> kSecond = {{100, 1}};

INSTANTIATE_TEST_SUITE_P(
    Recordings, StreamMoves,
    ::testing::Values(
        TMovesCase{"PictureAndSoundMove",
                   kTwoOfEach,
                   {{{0, 1}, kFirst}, {{2, 3}, kSecond}},
                   {},
                   {-1, -1, 0, 1}},
        // What the old streams leave in the multiplex after the new ones began.
        TMovesCase{
            "OldPacketsLinger",
            kTwoOfEach,
            {{{0, 1}, kFirst}, {{2, 3}, kSecond, 1}, {{0, 1, 2, 3}, kSecond, 3}, {{2, 3}, kSecond}},
            {},
            {-1, -1, 0, 1}},
        // Moved twice, each time to new PIDs.
        TMovesCase{"MovedTwice",
                   {{kPicture, 100}, {kPicture, 100}, {kPicture, 100}},
                   {{{0}, kFirst}, {{1}, kSecond}, {{2}, {{100, 2}}}},
                   {},
                   {-1, 0, 1}},
        // A second angle comes with the new version while the first goes on.
        TMovesCase{"SecondAngleBeside",
                   kTwoOfEach,
                   {{{0, 1}, kFirst}, {{0, 1, 2, 3}, kSecond}},
                   {},
                   {-1, -1, -1, -1}},
        // Sound that starts late without a new PMT version.
        TMovesCase{"LateSoundOfTheSamePmt",
                   kTwoOfEach,
                   {{{0, 1}, kFirst}, {{2, 3}, kFirst}},
                   {},
                   {-1, -1, -1, -1}},
        // A new programme's streams are not its predecessor's.
        TMovesCase{"AnotherProgramme",
                   {{kPicture, 100}, {kSound, 100}, {kPicture, 200}, {kSound, 200}},
                   {{{0, 1}, {{100, 0}, {200, 0}}}, {{2, 3}, {{100, 0}, {200, 1}}}},
                   {},
                   {-1, -1, -1, -1}},
        // The picture stops where sound of the new version begins.
        TMovesCase{"KindsDiffer",
                   {{kPicture, 100}, {kSound, 100}, {kSound, 100}},
                   {{{0, 1}, kFirst}, {{1, 2}, kSecond}},
                   {},
                   {-1, -1, -1}},
        // A reader that opened the file at its end meets that version first.
        TMovesCase{"VersionOfTheEndFirst",
                   kTwoOfEach,
                   {{{0}, kSecond, 1}, {{0, 1}, kFirst}, {{0, 1, 2, 3}, kFirst}},
                   {},
                   {-1, -1, -1, -1}},
        // The new streams begin only past what was read from the start.
        TMovesCase{
            "MovedFurtherOn", kTwoOfEach, {{{0, 1}, kFirst}}, {{{2, 3}, kSecond}}, {-1, -1, 0, 1}},
        // The end holds the first streams and then, at the new version, the
        // new ones.
        TMovesCase{"MovedWithinTheEnd",
                   kTwoOfEach,
                   {{{0, 1}, kFirst}},
                   {{{0, 1}, kFirst}, {{2, 3}, kSecond}},
                   {-1, -1, 0, 1}},
        // The reader meets the new streams at the end before it meets the PMT
        // again there.
        TMovesCase{"NewStreamsBeforeTheEndsPmt",
                   kTwoOfEach,
                   {{{0, 1}, kFirst}},
                   {{{2, 3}, kFirst, 2}, {{2, 3}, kSecond}},
                   {-1, -1, 0, 1}},
        // A new version lists the sound tracks the other way round.
        TMovesCase{"LanguagesInAnotherOrder",
                   {{kPicture, 100},
                    {kSound, 100, "deu"},
                    {kSound, 100, "eng"},
                    {kPicture, 100},
                    {kSound, 100, "eng"},
                    {kSound, 100, "deu"}},
                   {{{0, 1, 2}, kFirst}, {{3, 4, 5}, kSecond}},
                   {},
                   {-1, -1, -1, 0, 2, 1}},
        // A commentary of one language goes on in the commentary.
        TMovesCase{"RolesInAnotherOrder",
                   {{kPicture, 100},
                    {kSound, 100, "eng"},
                    {kSound, 100, "eng", AV_DISPOSITION_COMMENT},
                    {kPicture, 100},
                    {kSound, 100, "eng", AV_DISPOSITION_COMMENT},
                    {kSound, 100, "eng"}},
                   {{{0, 1, 2}, kFirst}, {{3, 4, 5}, kSecond}},
                   {},
                   {-1, -1, -1, 0, 2, 1}},
        TMovesCase{"SecondAngleFurtherOn",
                   kTwoOfEach,
                   {{{0, 1}, kFirst}},
                   {{{0, 1, 2, 3}, kSecond}},
                   {-1, -1, -1, -1}},
        TMovesCase{"NoNewVersionAtTheEnd",
                   kTwoOfEach,
                   {{{0, 1}, kFirst}},
                   {{{2, 3}, kFirst}},
                   {-1, -1, -1, -1}},
        // Data and subtitles are no picture or sound to go on in.
        TMovesCase{"SubtitlesStayAsTheyAre",
                   {{AVMEDIA_TYPE_SUBTITLE, 100}, {AVMEDIA_TYPE_SUBTITLE, 100}},
                   {{{0}, kFirst}, {{1}, kSecond}},
                   {},
                   {-1, -1}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace arv
