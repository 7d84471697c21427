/*
 * Builds the DVD inputs the decoder tests read: PAL MPEG program streams made through
 * MediaFixture, one with two subpicture streams muxed in by spumux, and DVD folders authored from
 * them by dvdauthor. Each folder is built once per name through MadeOnce, which works in a
 * directory of this process's own and then renames it into place, so later calls and parallel test
 * processes reuse the finished folder. Each folder builder makes its clips first, outside the make
 * callback, so their paths exist before the callback captures them by reference. SplitVobCopy
 * takes any finished root and makes a copy whose first VOB is in two parts.
 */
#include "tests/conversion/decoders/dvd_fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::test {

namespace fs = std::filesystem;

namespace {

// Arguments for a PAL DVD clip: a 720x576, 25 fps lavfi picture plus two sine tones mapped as two
// separate audio streams, cut to the given seconds, each tone made stereo by -ac 2, with -target
// pal-dvd choosing DVD codecs and container. For example PalClip("testsrc", "4", "440", "880")
// gives a 4 s clip with a 440 Hz stream and an 880 Hz stream.
std::vector<std::string> PalClip(const std::string& source, const std::string& seconds,
                                 const std::string& tone1, const std::string& tone2) {
    return {"-f",   "lavfi", "-i",      source + "=size=720x576:rate=25",
            "-f",   "lavfi", "-i",      "sine=f=" + tone1,
            "-f",   "lavfi", "-i",      "sine=f=" + tone2,
            "-map", "0",     "-map",    "1",
            "-map", "2",     "-t",      seconds,
            "-ac",  "2",     "-target", "pal-dvd"};
}

// Runs the command through sh after changing into dir, so relative names in the command resolve
// inside the fixture folder. A nonzero exit is a non-fatal test failure that prints the command
// and its output; dir is returned either way.
fs::path Shell(const fs::path& dir, const std::string& command) {
    CommandResult r = Run({"sh", "-c", "cd '" + dir.string() + "' && " + command});
    EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.output;
    return dir;
}

// A folder made once per fixture name; made under a private name and renamed,
// so that parallel test processes never see half a folder.
fs::path MadeOnce(const std::string& name, const std::function<void(const fs::path&)>& make) {
    // The finished folder's name; its existence alone marks the fixture as built, so a folder left
    // by an earlier run is reused as it is.
    const fs::path done = OutputDir("dvd-input-fixtures") / name;
    if (fs::exists(done))
        return done;
    // The pid suffix keeps concurrent builders of the same fixture apart; anything left at that
    // name by an earlier process with the same pid is removed first.
    const fs::path work = OutputDir("dvd-input-fixtures") / (name + "." + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    make(work);
    std::error_code ec;
    // If the rename fails, as when another process has already put its finished folder at done,
    // this copy is removed and the existing folder is returned.
    fs::rename(work, done, ec);
    if (ec)
        fs::remove_all(work);
    return done;
}

}  // namespace

fs::path DvdClipA() {
    // The plain clip is made first; the subpicture passes read it and write a.mpg inside the
    // cached folder, so the returned path is that folder's a.mpg, not the plain one.
    const fs::path plain = MediaFixture("a.mpg", PalClip("testsrc", "4", "440", "880"));
    return MadeOnce(
               "clip-a",
               [&](const fs::path& dir) {
                   // One transparent 720x576 RGBA frame with a filled white box, the image of
                   // every subpicture.
                   const fs::path png = MediaFixture(
                       "sub.png", {"-f", "lavfi", "-i",
                                   "color=c=black@0.0:s=720x576,format=rgba,drawbox=x=100:y=400:"
                                   "w=300:h=60:color=white@1.0:t=fill",
                                   "-frames:v", "1"});
                   // Two spumux scripts, sub0.xml and sub1.xml, each with two subpictures: the
                   // first starts at 0.5 s (s = 0) or 0.6 s (s = 1) and ends at 2 s, the second
                   // runs from 2.5 s to 3.5 s.
                   for (int s = 0; s < 2; ++s)
                       WriteFile(dir / ("sub" + std::to_string(s) + ".xml"),
                                 "<subpictures><stream><spu start=\"00:00:00." +
                                     std::to_string(5 + s) + "\" end=\"00:00:02.0\" image=\"" +
                                     png.string() +
                                     "\"/><spu start=\"00:00:02.5\" end=\"00:00:03.5\" image=\"" +
                                     png.string() + "\"/></stream></subpictures>\n");
                   // spumux filters stdin to stdout, one subpicture stream number per pass given
                   // by -s, so two passes are chained: the second reads the first's s0.mpg, which
                   // is then deleted.
                   Shell(dir,
                         "spumux -s 0 sub0.xml < '" + plain.string() + "' > s0.mpg 2>/dev/null");
                   Shell(dir, "spumux -s 1 sub1.xml < s0.mpg > a.mpg 2>/dev/null && rm s0.mpg");
               }) /
           "a.mpg";
}

fs::path DvdClipB() {
    // Clip b has no subpictures, so the plain MediaFixture output is used directly.
    return MediaFixture("b.mpg", PalClip("testsrc2", "3", "330", "660"));
}

const std::vector<uint32_t>& DvdauthorPalette() {
    // Built on first call and returned by reference, so the folder's palette file and the tests
    // comparing against it see the same 16 entries.
    static const std::vector<uint32_t> palette = {
        0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF,
        0x808080, 0x404040, 0xC0C0C0, 0x800000, 0x008000, 0x000080, 0x808000, 0x102030};
    return palette;
}

fs::path DvdauthorFolder() {
    // Both clips are made before MadeOnce so their paths exist when the callback runs.
    const fs::path a = DvdClipA();
    const fs::path b = DvdClipB();
    return MadeOnce("dvdauthor-two-titles",
                    [&](const fs::path& dir) {
                        // The palette file holds one six-digit lowercase hex line per colour; hex
                        // has room for the six digits and the terminator, since each entry fits in
                        // 24 bits.
                        std::string lines;
                        for (uint32_t c : DvdauthorPalette()) {
                            char hex[8];
                            std::snprintf(hex, sizeof hex, "%06x", c);
                            lines += std::string(hex) + "\n";
                        }
                        WriteFile(dir / "palette.rgb", lines);
                        // Title 1 is one pgc playing a then b, with chapters at 0 and 2 s of a and
                        // at the start of b, three in all; title 2 is a second pgc that plays b
                        // again. Only the first pgc names the palette file.
                        WriteFile(dir / "dvd.xml",
                                  "<dvdauthor dest=\"disc\"><vmgm/><titleset><titles>"
                                  "<audio lang=\"en\"/><audio lang=\"fr\"/>"
                                  "<subpicture lang=\"de\"/><subpicture lang=\"it\"/>"
                                  "<pgc palette=\"palette.rgb\"><vob file=\"" +
                                      a.string() + "\" chapters=\"0,0:02\"/><vob file=\"" +
                                      b.string() +
                                      "\" chapters=\"0\"/></pgc>"
                                      "<pgc><vob file=\"" +
                                      b.string() + "\"/></pgc></titles></titleset></dvdauthor>\n");
                        // The first run authors the title set from dvd.xml and any exit status it
                        // gives is accepted; the second, with -T, writes the table of contents
                        // into disc and must exit with 0.
                        Shell(dir, "VIDEO_FORMAT=PAL dvdauthor -x dvd.xml >/dev/null 2>&1 || true");
                        Shell(dir, "VIDEO_FORMAT=PAL dvdauthor -T -o disc >/dev/null 2>&1");
                    }) /
           "disc";
}

// Shared arguments: a 2 s 720x576 testsrc picture as MPEG-2 at 4 Mbit/s with a 12-frame GOP and
// one 48 kHz sine made stereo; -strict -2 lets ffmpeg use experimental encoders. The caller's
// audio options come after these, so a later -t, as DvdauthorOneTitleFolder passes, replaces the 2
// s.
fs::path DvdSingleAudioClip(const std::string& name, const std::vector<std::string>& audio) {
    std::vector<std::string> args = {"-f",   "lavfi", "-i",      "testsrc=size=720x576:rate=25",
                                     "-f",   "lavfi", "-i",      "sine=f=440:sample_rate=48000",
                                     "-map", "0",     "-map",    "1",
                                     "-t",   "2",     "-c:v",    "mpeg2video",
                                     "-b:v", "4M",    "-g",      "12",
                                     "-ac",  "2",     "-strict", "-2"};
    args.insert(args.end(), audio.begin(), audio.end());
    // -f dvd selects ffmpeg's DVD program stream muxer.
    args.insert(args.end(), {"-f", "dvd"});
    return MediaFixture(name, args);
}

// Each clip gets its own title set, so the disc holds VTS_01, VTS_02 and VTS_03 in the order of
// sets, each with one audio stream tagged with the language paired with it.
fs::path DvdauthorMixedAudioFolder() {
    // pcm_dvd fed s32 samples gives the 24-bit LPCM the tests check for.
    const fs::path lpcm =
        DvdSingleAudioClip("lpcm24.mpg", {"-c:a", "pcm_dvd", "-sample_fmt", "s32"});
    const fs::path dts = DvdSingleAudioClip("dts.mpg", {"-c:a", "dca", "-b:a", "768k"});
    const fs::path mp2 = DvdSingleAudioClip("mp2.mpg", {"-c:a", "mp2", "-b:a", "192k"});
    return MadeOnce("dvdauthor-three-audio-codings",
                    [&](const fs::path& dir) {
                        std::string xml = "<dvdauthor dest=\"disc\"><vmgm/>";
                        const std::pair<const char*, fs::path> sets[] = {
                            {"ja", lpcm}, {"es", dts}, {"nl", mp2}};
                        for (const auto& [language, clip] : sets)
                            xml += std::string("<titleset><titles><audio lang=\"") + language +
                                   "\"/><pgc><vob file=\"" + clip.string() +
                                   "\"/></pgc></titles></titleset>";
                        WriteFile(dir / "dvd.xml", xml + "</dvdauthor>\n");
                        Shell(dir, "VIDEO_FORMAT=PAL dvdauthor -x dvd.xml >/dev/null 2>&1 || true");
                        Shell(dir, "VIDEO_FORMAT=PAL dvdauthor -T -o disc >/dev/null 2>&1");
                    }) /
           "disc";
}

fs::path DvdauthorOneTitleFolder(int seconds) {
    // The length goes into both the clip name and the folder name, so each seconds value gets its
    // own cached clip and folder; the -t among the audio options overrides the default 2 s.
    const std::string d = std::to_string(seconds);
    const fs::path clip =
        DvdSingleAudioClip("ac3_" + d + "s.mpg", {"-t", d, "-c:a", "ac3", "-b:a", "192k"});
    return MadeOnce("dvdauthor-one-title-" + d + "s",
                    [&](const fs::path& dir) {
                        WriteFile(dir / "dvd.xml",
                                  "<dvdauthor dest=\"disc\"><vmgm/><titleset><titles><pgc><vob "
                                  "file=\"" +
                                      clip.string() +
                                      "\"/></pgc></titles></titleset></dvdauthor>\n");
                        Shell(dir, "VIDEO_FORMAT=PAL dvdauthor -x dvd.xml >/dev/null 2>&1 || true");
                        Shell(dir, "VIDEO_FORMAT=PAL dvdauthor -T -o disc >/dev/null 2>&1");
                    }) /
           "disc";
}

// Copies the whole root into into, overwriting an earlier copy, then rewrites the copy's
// VTS_01_1.VOB as its first packs × 2048 bytes and puts the rest in VTS_01_2.VOB. For example
// packs = 201 keeps bytes 0 to 411647 in part 1. A VOB shorter than the cut stays whole in part 1
// and part 2 is empty.
fs::path SplitVobCopy(const fs::path& root, const fs::path& into, size_t packs) {
    fs::create_directories(into);
    fs::copy(root, into, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const fs::path vob = into / "VIDEO_TS" / "VTS_01_1.VOB";
    const std::string bytes = ReadFile(vob);
    const size_t cut = std::min(bytes.size(), packs * 2048);
    WriteFile(vob, std::string_view(bytes).substr(0, cut));
    WriteFile(into / "VIDEO_TS" / "VTS_01_2.VOB", std::string_view(bytes).substr(cut));
    return into;
}

}  // namespace arv::test
