// What a virtual drive remembers between commands and processes.

#include "device/virtual_drive_state.h"

#include "core/format.h"

#include <charconv>
#include <cstdio>
#include <set>
#include <span>
#include <sstream>

namespace arv::device {
namespace {

// Indexed by the LongOpKind value. SerializeState writes the name at that index, and ApplyLine
// maps a name back to its index.
constexpr const char* kLongOpNames[] = {"none", "blank", "format", "close", "sync"};
// The first and the last line of a state. States written before they had
// them are read as they stand.
constexpr std::string_view kStateStart = "state 2";
constexpr std::string_view kStateEnd = "end";

std::string Hex(std::span<const uint8_t> bytes) {
    return HexBytes(bytes);
}
std::string Hex(uint8_t byte) {
    return HexBytes({&byte, 1});
}

// The whole text must be a number in range, or EVirtualDriveError is thrown. Example: "12x" fails
// because of the trailing character, and "300" fails as uint8_t.
template <typename T>
T ParseNumber(std::string_view text, int base = 10) {
    T value{};
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (ec != std::errc() || ptr != end)
        throw EVirtualDriveError("bad number \"" + std::string(text) + "\"");
    return value;
}

// Reads two hex digits per byte. Example: "0aff" gives {0x0a, 0xff}.
std::vector<uint8_t> ParseHex(std::string_view text) {
    if (text.size() % 2)
        throw EVirtualDriveError("odd hexadecimal text");
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); i += 2)
        out.push_back(ParseNumber<uint8_t>(text.substr(i, 2), 16));
    return out;
}

// Any nonzero integer is true; text that is not a number throws.
bool ParseFlag(std::string_view text) {
    return ParseNumber<int>(text) != 0;
}

// Splits on spaces and skips runs of them, so empty words are never produced. Example: "  a  b "
// gives {"a", "b"}.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(' ', at);
        if (start == std::string_view::npos)
            break;
        const size_t end = std::min(text.find(' ', start), text.size());
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

// Keys are those SerializeState writes after "medium."; unknown keys are ignored. The book type is
// hex.
void ApplyMediumLine(MediumState& m, std::string_view key, std::string_view value) {
    if (key == "formatted")
        m.formatted = ParseFlag(value);
    else if (key == "written")
        m.written = ParseNumber<uint32_t>(value);
    else if (key == "reserved")
        m.reserved = ParseNumber<uint32_t>(value);
    else if (key == "track_closed")
        m.trackClosed = ParseFlag(value);
    else if (key == "disc_closed")
        m.discClosed = ParseFlag(value);
    else if (key == "layer0")
        m.layer0 = ParseNumber<uint32_t>(value);
    else if (key == "book_type")
        m.bookType = ParseNumber<uint8_t>(value, 16);
    else if (key == "timestamp")
        m.timestamp = std::string(value);
    else if (key == "rom_sectors")
        m.romSectors = ParseNumber<uint32_t>(value);
    else if (key == "mounted")
        m.mounted = ParseFlag(value);
    else if (key == "image") {
        const auto words = Words(value);
        if (words.size() != 3)
            throw EVirtualDriveError("image needs device, inode and birth time");
        m.image = ImageIdentity{.device = ParseNumber<uint64_t>(words[0]),
                                .inode = ParseNumber<uint64_t>(words[1]),
                                .bornNs = ParseNumber<int64_t>(words[2])};
    } else if (key == "image_as_left") {
        const auto words = Words(value);
        if (words.size() != 2)
            throw EVirtualDriveError("image_as_left needs length and modification time");
        m.imageAsLeft = ImageAsLeft{.bytes = ParseNumber<uint64_t>(words[0]),
                                    .modifiedNs = ParseNumber<int64_t>(words[1])};
    } else if (key == "lost")
        m.lost = std::string(value);
}

// Unknown keys are ignored. For the tray, any value except "open" reads as closed.
void ApplyLine(VirtualDriveState& s, std::string_view key, std::string_view value) {
    if (key == "vendor")
        s.vendor = std::string(value);
    else if (key == "product")
        s.product = std::string(value);
    else if (key == "revision")
        s.revision = std::string(value);
    else if (key == "tray")
        s.trayOpen = value == "open";
    else if (key == "prevent")
        s.preventRemoval = ParseFlag(value);
    else if (key == "prevent_holders") {
        // Clearing first makes a repeated line replace the earlier holders instead of adding to
        // them.
        s.preventHolders.clear();
        for (const auto& word : Words(value)) {
            const auto mark = platform::ParseProcessMark(word);
            if (!mark)
                throw EVirtualDriveError("prevent_holders needs PID:STARTED words");
            s.preventHolders.push_back(*mark);
        }
    } else if (key == "unit_attention")
        s.unitAttention = ParseFlag(value);
    else if (key == "media_event")
        s.mediaEvent = ParseNumber<uint8_t>(value);
    else if (key == "long_op") {
        const auto words = Words(value);
        if (words.size() != 3)
            throw EVirtualDriveError("long_op needs kind, start and duration");
        // An unknown kind name leaves no operation, but its start and duration are still parsed
        // and stored.
        s.longOp = LongOpKind::None;
        for (size_t i = 0; i < std::size(kLongOpNames); ++i)
            if (words[0] == kLongOpNames[i])
                s.longOp = static_cast<LongOpKind>(i);
        s.longOpStartMs = ParseNumber<int64_t>(words[1]);
        s.longOpDurationMs = ParseNumber<int64_t>(words[2]);
    } else if (key == "read_speed")
        s.readSpeed = ParseNumber<uint32_t>(value);
    else if (key == "write_speed")
        s.writeSpeed = ParseNumber<uint32_t>(value);
    else if (key == "book_type_plus_r")
        s.bookTypePlusR = ParseNumber<uint8_t>(value, 16);
    else if (key == "book_type_plus_rw")
        s.bookTypePlusRw = ParseNumber<uint8_t>(value, 16);
    else if (key == "write_parameters")
        s.writeParameters = ParseHex(value);
    else if (key == "blank_ms")
        s.blankMs = ParseNumber<int64_t>(value);
    else if (key == "format_ms")
        s.formatMs = ParseNumber<int64_t>(value);
    else if (key == "close_ms")
        s.closeMs = ParseNumber<int64_t>(value);
    else if (key == "sync_ms")
        s.syncMs = ParseNumber<int64_t>(value);
    else if (key == "fault") {
        auto rule = ParseFaultRule(value);
        if (!rule)
            throw EVirtualDriveError("bad fault rule");
        // Each fault line appends one rule, so rules keep the order of their lines.
        s.faults.push_back(*rule);
    } else if (key == "count") {
        const auto words = Words(value);
        if (words.size() != 2)
            throw EVirtualDriveError("count needs opcode and number");
        // The opcode is read as hex. A repeated opcode keeps the last count.
        s.commandCounts[ParseNumber<uint8_t>(words[0], 16)] = ParseNumber<uint32_t>(words[1]);
    } else if (key == "medium") {
        auto kind = MediumKindFromName(value);
        if (!kind)
            throw EVirtualDriveError("unknown medium \"" + std::string(value) + "\"");
        // A medium line starts a fresh MediumState. medium.* lines apply only after it, and any
        // that come earlier are ignored because no medium exists yet.
        s.medium = MediumState{.kind = *kind};
    } else if (key.starts_with("medium.") && s.medium)
        ApplyMediumLine(*s.medium, key.substr(7), value);
}

}  // namespace

// Writes the form ParseFaultRule reads: opcode in hex, nth in decimal, then the action with its
// values. Example: a stall rule for opcode 28h on its 3rd use with value 500 gives "28 3 stall
// 500".
std::string FaultRuleText(const FaultRule& rule) {
    char text[64];
    switch (rule.action) {
        case FaultRule::Action::Sense:
            std::snprintf(text, sizeof text, "%02x %u sense %02x %02x %02x", rule.opcode, rule.nth,
                          rule.key, rule.asc, rule.ascq);
            break;
        case FaultRule::Action::Stall:
            std::snprintf(text, sizeof text, "%02x %u stall %u", rule.opcode, rule.nth, rule.value);
            break;
        case FaultRule::Action::ShortTransfer:
            std::snprintf(text, sizeof text, "%02x %u short %u", rule.opcode, rule.nth, rule.value);
            break;
    }
    return text;
}

// Returns nullopt for a wrong word count, an unknown action, a bad number, or a sense key above
// 0Fh. Number errors thrown inside are caught here.
std::optional<FaultRule> ParseFaultRule(std::string_view text) {
    const auto words = Words(text);
    if (words.size() < 4)
        return std::nullopt;
    try {
        FaultRule rule;
        rule.opcode = ParseNumber<uint8_t>(words[0], 16);
        rule.nth = ParseNumber<uint32_t>(words[1]);
        if (words[2] == "sense" && words.size() == 6) {
            rule.action = FaultRule::Action::Sense;
            rule.key = ParseNumber<uint8_t>(words[3], 16);
            rule.asc = ParseNumber<uint8_t>(words[4], 16);
            rule.ascq = ParseNumber<uint8_t>(words[5], 16);
            if (rule.key > 0x0F)
                return std::nullopt;
        } else if (words[2] == "stall" && words.size() == 4) {
            rule.action = FaultRule::Action::Stall;
            rule.value = ParseNumber<uint32_t>(words[3]);
        } else if (words[2] == "short" && words.size() == 4) {
            rule.action = FaultRule::Action::ShortTransfer;
            rule.value = ParseNumber<uint32_t>(words[3]);
        } else {
            return std::nullopt;
        }
        return rule;
    } catch (const EVirtualDriveError&) {
        return std::nullopt;  // the caller reports the whole rule as malformed
    }
}

// Writes the start line, every key ParseState requires, the optional lines, the medium block, and
// finally the end line, so its output always passes ParseState's completeness checks. Optional
// medium fields appear only when set.
std::string SerializeState(const VirtualDriveState& s) {
    std::ostringstream out;
    out << kStateStart << "\n"
        << "vendor " << s.vendor << "\n"
        << "product " << s.product << "\n"
        << "revision " << s.revision << "\n"
        << "tray " << (s.trayOpen ? "open" : "closed") << "\n"
        << "prevent " << int(s.preventRemoval) << "\n"
        << "unit_attention " << int(s.unitAttention) << "\n"
        << "media_event " << int(s.mediaEvent) << "\n"
        << "long_op " << kLongOpNames[static_cast<int>(s.longOp)] << " " << s.longOpStartMs << " "
        << s.longOpDurationMs << "\n"
        << "read_speed " << s.readSpeed << "\n"
        << "write_speed " << s.writeSpeed << "\n"
        << "book_type_plus_r " << Hex(s.bookTypePlusR) << "\n"
        << "book_type_plus_rw " << Hex(s.bookTypePlusRw) << "\n"
        << "blank_ms " << s.blankMs << "\n"
        << "format_ms " << s.formatMs << "\n"
        << "close_ms " << s.closeMs << "\n"
        << "sync_ms " << s.syncMs << "\n";
    if (!s.preventHolders.empty()) {
        out << "prevent_holders";
        for (const auto& mark : s.preventHolders)
            out << " " << platform::ProcessMarkText(mark);
        out << "\n";
    }
    if (!s.writeParameters.empty())
        out << "write_parameters " << Hex(s.writeParameters) << "\n";
    for (const auto& rule : s.faults)
        out << "fault " << FaultRuleText(rule) << "\n";
    for (const auto& [opcode, count] : s.commandCounts)
        out << "count " << Hex(opcode) << " " << count << "\n";
    if (s.medium) {
        const auto& m = *s.medium;
        out << "medium " << TraitsOf(m.kind).name << "\n"
            << "medium.formatted " << int(m.formatted) << "\n"
            << "medium.written " << m.written << "\n"
            << "medium.reserved " << m.reserved << "\n"
            << "medium.track_closed " << int(m.trackClosed) << "\n"
            << "medium.disc_closed " << int(m.discClosed) << "\n"
            << "medium.layer0 " << m.layer0 << "\n"
            << "medium.book_type " << Hex(m.bookType) << "\n"
            << "medium.rom_sectors " << m.romSectors << "\n";
        if (m.mounted)
            out << "medium.mounted 1\n";
        if (m.image)
            out << "medium.image " << m.image->device << " " << m.image->inode << " "
                << m.image->bornNs << "\n";
        if (m.imageAsLeft)
            out << "medium.image_as_left " << m.imageAsLeft->bytes << " "
                << m.imageAsLeft->modifiedNs << "\n";
        if (!m.lost.empty())
            out << "medium.lost " << m.lost << "\n";
        if (!m.timestamp.empty())
            out << "medium.timestamp " << m.timestamp << "\n";
    }
    out << kStateEnd << "\n";
    return out.str();
}

// Text that starts with the current start line must end with the end line. Comment lines (#) and
// blank lines are skipped. A failing line rethrows its error prefixed with the line number.
VirtualDriveState ParseState(std::string_view text) {
    if (text.empty())
        throw EVirtualDriveError("the drive state is empty");
    // Every state written holds these lines: one missing means a file cut short
    // or something else than a drive state, never a drive without a medium.
    static constexpr std::string_view kAlwaysWritten[] = {
        "vendor",         "product",     "revision", "tray",       "prevent",
        "unit_attention", "media_event", "long_op",  "read_speed", "write_speed",
        "blank_ms",       "format_ms",   "close_ms", "sync_ms"};
    // These are required only when a medium line has created a medium.
    static constexpr std::string_view kWrittenWithMedium[] = {
        "medium.formatted", "medium.written", "medium.disc_closed", "medium.rom_sectors"};
    if (text.back() != '\n')
        throw EVirtualDriveError("the drive state is cut short in its last line");
    // A state that starts as every state now written does ends in its own
    // line: without it the file was cut at a line's end, and what it lost
    // (the medium, say) must not read as never there.
    if (text.starts_with(std::string(kStateStart) + "\n") &&
        !text.ends_with("\n" + std::string(kStateEnd) + "\n"))
        throw EVirtualDriveError("the drive state is cut short: its last line, \"" +
                                 std::string(kStateEnd) + "\", is missing");
    VirtualDriveState state;
    std::set<std::string_view> seen;
    size_t lineNo = 0;
    while (!text.empty()) {
        // A final piece without a newline is still taken as a line, but the earlier check has
        // already refused such text.
        const size_t eol = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(std::min(eol + 1, text.size()));
        ++lineNo;
        if (line.empty() || line[0] == '#')
            continue;
        const size_t space = line.find(' ');
        const std::string_view key = line.substr(0, space);
        // A line without a space has an empty value, which ApplyLine then parses as that key
        // demands.
        const std::string_view value =
            space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
        // Keys are recorded even when ApplyLine ignores them, so only presence is checked later.
        seen.insert(key);
        try {
            ApplyLine(state, key, value);
        } catch (const EVirtualDriveError& e) {
            throw EVirtualDriveError("drive state line " + std::to_string(lineNo) + ": " +
                                     e.what());
        }
    }
    // Throws for the first listed key that no line supplied.
    auto require = [&](std::span<const std::string_view> keys) {
        for (const auto key : keys)
            if (!seen.contains(key))
                throw EVirtualDriveError("the drive state has no \"" + std::string(key) +
                                         "\" line");
    };
    require(kAlwaysWritten);
    if (state.medium)
        require(kWrittenWithMedium);
    return state;
}

}  // namespace arv::device
