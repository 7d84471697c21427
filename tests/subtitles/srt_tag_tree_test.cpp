/*
 * Checks the subtitle tag parser, which turns one line of subtitle markup into a tree of TSrtBloc
 * nodes: plain text, HTML-like tags (i, b, u, s, br, font) and brace-delimited SSA override
 * blocks. Describe prints a tree as a compact string, Parse builds a root that holds the raw line
 * and runs ParseTree on it, and AllText joins the text of every node in drawing order. The first
 * tests cover tree shapes, tag lengths, font and SSA attributes, alignment, size limits, hostile
 * input and two threads parsing at once. The SrtTagLayoutTest fixture then measures, draws, wraps,
 * drops and re-breaks lines through one shared TDrawContext.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "subtitles/srt_tag_parser.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

// The tree as text: kind, own text in quotes, children in brackets.
std::string Describe(const TSrtBloc& node) {
    // A plain node falls through to P; the casts are tried in order and the first class that
    // matches names the kind.
    std::string kind = "P";
    if (dynamic_cast<const TSrtBRTag*>(&node))
        kind = "BR";
    else if (dynamic_cast<const TSrtITag*>(&node))
        kind = "I";
    else if (dynamic_cast<const TSrtBTag*>(&node))
        kind = "B";
    else if (dynamic_cast<const TSrtUTag*>(&node))
        kind = "U";
    else if (dynamic_cast<const TSrtSTag*>(&node))
        kind = "S";
    else if (dynamic_cast<const TSrtFontTag*>(&node))
        kind = "FONT";
    else if (dynamic_cast<const TSsaTag*>(&node))
        kind = "SSA";
    // A node prints as its kind, then its own text in quotes, then its children in brackets; for
    // example an empty root holding "A" and a break whose text is "B" prints as P''[P'A',BR'B'].
    std::string out = kind + "'" + node.Text() + "'";
    if (node.Children().Count() > 0) {
        out += "[";
        // The flag puts a comma between children, never before the first one.
        bool first = true;
        for (const auto& child : node.Children()) {
            if (!first)
                out += ",";
            out += Describe(*child);
            first = false;
        }
        out += "]";
    }
    return out;
}

// The root starts out owning the whole line as its text, and ParseTree rewrites it in place. Text
// that holds no tag therefore stays on the root (P'plain text'), while a tagged line leaves the
// root empty and moves its pieces into children.
std::unique_ptr<TSrtBloc> Parse(std::string_view text) {
    auto root = std::make_unique<TSrtBloc>(std::string(text));
    ParseTree(*root);
    return root;
}

// The text of all nodes in drawing order.
std::string AllText(const TSrtBloc& node) {
    // The node's own text comes before its children, depth first, so P''[P'Hello ',I'world',P'!']
    // gives "Hello world!".
    std::string out = node.Text();
    for (const auto& child : node.Children())
        out += AllText(*child);
    return out;
}

// Tag names match without regard to case (<B>, </Font>). A blank inside the tag, a self-closing
// <br/>, or a truncated "<" or "<i" is not a tag and stays as text. An unclosed tag runs to the
// end of the line, and a stray close such as </i> under <b> opens a new node nested in the current
// one.
TEST(SrtTagTreeTest, ParsesTheDocumentedShapes) {
    struct Case {
        const char* text;
        const char* tree;
    };
    // Text after a <br> becomes that BR node's own text, and a second <br> nests inside the first.
    // color="blue" leaves the opening tag as text while </font> still yields an empty FONT node.
    // Braces make an SSA node only when they hold backslash codes; {comment}, {} and {b>x stay
    // text, and multi-byte UTF-8 passes through unchanged.
    const Case cases[] = {
        {"Hello <i>world</i>!", "P''[P'Hello ',I'world',P'!']"},
        {"A<br>B", "P''[P'A',BR'B']"},
        {"<B>x</b>", "P''[B'x']"},
        {"<b >x", "P'<b >x'"},
        {"a<br/>b", "P'a<br/>b'"},
        {"<i>abc", "P''[I'abc']"},
        {"<b>x</i>y", "P''[B''[P'x',I'y']]"},
        {"ab<", "P'ab<'"},
        {"ab<i", "P'ab<i'"},
        {"<", "P'<'"},
        {"", "P''"},
        {"plain text", "P'plain text'"},
        {"<u>a</u><s>b</s>", "P''[U'a',S'b']"},
        {"<i><b>x</b></i>y", "P''[I''[B'x'],P'y']"},
        {"a</i>b", "P''[P'a',I'b']"},
        {"<font color=\"#FF8000\">x</font>y", "P''[FONT'x',P'y']"},
        {"<FONT>x</Font>", "P''[FONT'x']"},
        {"<fontx>y", "P'<fontx>y'"},
        {"<font color=\"blue\">x</font>", "P''[P'<font color=\"blue\">x',FONT'']"},
        {"{\\b1\\fs20}Big", "P''[SSA'Big']"},
        // Codes the renderer does not know are left out; the block never shows.
        {"{\\b1\\pos(10,20)}x", "P''[SSA'x']"},
        {"{comment}x", "P'{comment}x'"},
        {"{}x", "P'{}x'"},
        {"{b>x", "P'{b>x'"},
        {"<\\b1>x", "P'<\\b1>x'"},
        {"A<br>B<br>C", "P''[P'A',BR''[P'B',BR'C']]"},
        {"\xC3\xA9<i>\xC3\xA8</i>", "P''[P'\xC3\xA9',I'\xC3\xA8']"},
    };
    // Streaming the input after the check makes each failure name its own line.
    for (const auto& c : cases)
        EXPECT_EQ(Describe(*Parse(c.text)), c.tree) << c.text;
}

// Breaks are counted at any depth and in either case; the second line has three, one of them
// inside the italic node. Callers size line tables as LineCount()+1, one entry per line.
TEST(SrtTagTreeTest, LineCountCountsBreaks) {
    EXPECT_EQ(Parse("A<br>B")->LineCount(), 1);
    EXPECT_EQ(Parse("A<BR>B<br><i>C<br>D</i>")->LineCount(), 3);
    EXPECT_EQ(Parse("no breaks")->LineCount(), 0);
}

// Each case wraps "x" in one unclosed font tag and reads its attributes back. Attribute names
// match without case, and blanks around "=" are accepted. An #AARRGGBB value drops its alpha byte,
// leaving 0xFF8000, and a bare "#" still counts as a colour with the value 0. A size that is not a
// number sets nothing, and a later size="abc" leaves an earlier SIZE="20" in place; unknown names
// such as weight are ignored.
TEST(SrtTagTreeTest, FontTagAttributes) {
    struct Case {
        const char* text;
        bool has_colour;
        uint32_t colour;
        bool has_size;
        int32_t size;
        const char* face;
    };
    const Case cases[] = {
        {"<font color=\"#FF8000\">x", true, 0xFF8000, false, 0, nullptr},
        {"<font color=\"red\">x", true, 0xED, false, 0, nullptr},
        {"<font color = \"#80FF8000\">x", true, 0xFF8000, false, 0, nullptr},  // #AARRGGBB
        {"<font color=\"#\">x", true, 0, false, 0, nullptr},
        {"<font size=\"20\" face=\"Arial\">x", false, 0, true, 20, "Arial"},
        {"<font SIZE=\"20\" size=\"abc\">x", false, 0, true, 20, nullptr},
        {"<font size=\"abc\">x", false, 0, false, 0, nullptr},
        {"<font weight=\"3\" FACE=\"Tahoma\">x", false, 0, false, 0, "Tahoma"},
    };
    for (const auto& c : cases) {
        auto root = Parse(c.text);
        // A failed ASSERT returns from the whole test, so the cast below never runs on a root that
        // lacks exactly one child.
        ASSERT_EQ(root->Children().Count(), 1) << c.text;
        auto* font = dynamic_cast<TSrtFontTag*>(&root->Children().Item(0));
        ASSERT_NE(font, nullptr) << c.text;
        EXPECT_EQ(font->Text(), "x");
        EXPECT_EQ(font->HasColour(), c.has_colour) << c.text;
        EXPECT_EQ(font->Colour(), c.colour) << c.text;
        EXPECT_EQ(font->HasSize(), c.has_size) << c.text;
        EXPECT_EQ(font->Size(), c.size) << c.text;
        EXPECT_EQ(font->HasFace(), c.face != nullptr) << c.text;
        if (c.face) {
            EXPECT_EQ(font->Face(), c.face);
        }
    }
}

// FindFirstTag returns the first tag in the text together with its offset. TagLength counts every
// character of the tag, brackets, slash and attributes included, so <font size="2"> is 15. An SSA
// block without its closing brace runs to the end of the string, 7 characters for {\b1\i1, and
// Closing is true only for the </...> forms.
TEST(SrtTagTreeTest, TagLengths) {
    struct Case {
        const char* text;
        size_t length;
        bool closing;
    };
    const Case cases[] = {
        {"<br>", 4, false},
        {"</br>", 5, true},
        {"<i>", 3, false},
        {"</I>", 4, true},
        {"<font>", 6, false},
        {"</FONT>", 7, true},
        {"<font size=\"2\">", 15, false},
        {"{\\b1}", 5, false},
        {"{\\b1\\i1", 7, false},  // no closing brace: to the end
    };
    for (const auto& c : cases) {
        TFoundTag found = FindFirstTag(c.text);
        ASSERT_TRUE(found.tag) << c.text;
        EXPECT_EQ(found.position, 0u);
        EXPECT_EQ(found.tag->TagLength(), c.length) << c.text;
        EXPECT_EQ(found.tag->Closing(), c.closing) << c.text;
    }
}

TEST(SrtTagTreeTest, SsaBlockCodes) {
    auto root = Parse("{\\b1\\i0\\u1\\s0\\fnLiberation Sans\\fs20}Big");
    auto* ssa = dynamic_cast<TSsaTag*>(&root->Children().Item(0));
    ASSERT_NE(ssa, nullptr);
    EXPECT_TRUE(ssa->Bold().has && ssa->Bold().on);
    EXPECT_TRUE(ssa->Italic().has && !ssa->Italic().on);
    EXPECT_TRUE(ssa->Underline().has && ssa->Underline().on);
    EXPECT_TRUE(ssa->StrikeOut().has && !ssa->StrikeOut().on);
    EXPECT_EQ(ssa->Face(), "Liberation Sans");
    EXPECT_TRUE(ssa->HasSize());
    EXPECT_EQ(ssa->Size(), 20);

    // "big" does not read as a number, so the block is still an SSA node but HasSize stays false.
    auto unreadable = Parse("{\\fsbig}x");
    auto* tag = dynamic_cast<TSsaTag*>(&unreadable->Children().Item(0));
    ASSERT_NE(tag, nullptr);
    EXPECT_FALSE(tag->HasSize());
    // Unknown and malformed codes are left out of a closed block, which never
    // shows; braces around no code, and an unclosed brace whose codes do not
    // all read, stay text.
    for (const char* text : {"{\\bord2}x", "{\\b}x", "{\\x1}x", "{\\B1}x", "{\\fq1}x", "{\\}x"})
        EXPECT_EQ(Describe(*Parse(text)), "P''[SSA'x']") << text;
    // The expected tree is the input itself held on the root, with no children.
    for (const char* text : {"{\\bord2 x", "{\\b1\\pos(1,2) x", "{ \\b1}x", "{x\\b1}x"})
        EXPECT_EQ(Describe(*Parse(text)), std::string("P'") + text + "'") << text;
}

// Override blocks as subtitle files carry them: whatever codes they hold, no
// brace or code reaches the picture, and the codes that are known still act.
TEST(SrtTagTreeTest, OverrideBlocksNeverShow) {
    // Whatever a block holds (position, fade, colour, move, transform, reset, clip, alpha,
    // rotation), only the dialogue text remains. A block with nothing after it yields an empty
    // string, and blocks in the middle of a line vanish without merging the words around them.
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"{\\an8}Top", "Top"},
        {"{\\fad(200,200)}Fading line", "Fading line"},
        {"{\\c&H0000FF&}Red", "Red"},
        {"{\\pos(10,10)}", ""},
        {"{\\move(1,2,3,4)\\blur2}Moving", "Moving"},
        {"{\\t(0,500,\\fs30\\c&HFF&)}Grows", "Grows"},
        {"{\\1c&H00FFFF&\\3c&H000000&\\bord3\\shad1}A{\\r}B", "AB"},
        {"{\\clip(0,0,100,100)}Cut {\\i1}word{\\i0}.", "Cut word."},
        {"{\\alpha&H80&\\frz30\\fscx120}Turned", "Turned"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AllText(*Parse(c.text)), c.shown) << c.text;

    // Unknown codes before, between and after known ones do not stop bold and the face from being
    // read.
    auto root = Parse("{\\fad(200,200)\\b1\\pos(1,2)\\fnDejaVu Sans}Bold");
    auto* ssa = dynamic_cast<TSsaTag*>(&root->Children().Item(0));
    ASSERT_NE(ssa, nullptr);
    EXPECT_TRUE(ssa->Bold().has && ssa->Bold().on);
    EXPECT_EQ(ssa->Face(), "DejaVu Sans");

    // Blanks between codes separate them.
    auto spaced = Parse("{\\b1 \\i1 \\fs20 }x");
    // The blank after \fs20 does not spoil the number; the size still reads as 20.
    auto* tag = dynamic_cast<TSsaTag*>(&spaced->Children().Item(0));
    ASSERT_NE(tag, nullptr);
    EXPECT_TRUE(tag->Bold().on && tag->Italic().on);
    EXPECT_EQ(tag->Size(), 20);
}

// {\an} (keypad) and {\a} (SSA) name a place; the first one in the text counts.
TEST(SrtTagTreeTest, AlignmentCodes) {
    // \an uses keypad digits 1 to 9 and \a uses the SSA numbering, so \a6 and \an8 both give top
    // centre. Values outside each scheme (\an0, \an10, \a4) give no alignment, and \alpha is not
    // taken for \a. The first valid code wins, even within one block or after other blocks, and
    // every case also checks that no brace survives into the text.
    struct Case {
        const char* text;
        std::optional<E_Subtitle_Align> align;
    };
    const Case cases[] = {
        {"{\\an8}Top", STTA_TOPCENTER},   {"{\\an1}x", STTA_BOTTOM_LEFT},
        {"{\\an5}x", STTA_MIDDLE_CENTER}, {"{\\a6}x", STTA_TOPCENTER},
        {"{\\a9}x", STTA_MIDDLE_LEFT},    {"{\\a2}x", STTA_BOTTOM_CENTER},
        {"{\\an7\\an3}x", STTA_TOPLEFT},  {"a{\\i1}b{\\an9}c{\\an1}d", STTA_TOPRIGHT},
        {"{\\an0}x", std::nullopt},       {"{\\an10}x", std::nullopt},
        {"{\\a4}x", std::nullopt},        {"{\\alpha&H80&}x", std::nullopt},
        {"plain", std::nullopt},
    };
    for (const auto& c : cases) {
        auto root = Parse(c.text);
        EXPECT_EQ(FirstAlignment(*root), c.align) << c.text;
        EXPECT_EQ(AllText(*root).find('{'), std::string::npos) << c.text;
    }
}

// ApplyFont writes a node's attributes into the context font. Here \b0 clears the bold style set
// beforehand while \i1 sets italic, leaving fsItalic alone. The callback turns a file colour into
// the context's colour value by dropping the low byte, so #123456 becomes 0x1234. The same context
// is reused, so size 30 replaces the earlier 20.
TEST(SrtTagTreeTest, ApplyFontChangesTheContextFont) {
    TDrawContext context;
    context.frame_height = 572;
    context.colour_callback = [](uint32_t colour) { return static_cast<int32_t>(colour >> 8); };
    context.font.SetName("Tahoma");
    context.font.SetStyle(fsBold);

    auto ssa = Parse("{\\b0\\i1\\fnArial\\fs20}x");
    ssa->Children().Item(0).ApplyFont(context);
    EXPECT_EQ(context.font.Style(), fsItalic);
    EXPECT_EQ(context.font.Name(), "Arial");
    EXPECT_EQ(context.font.Size(), 20);

    auto font = Parse("<font size=\"30\" face=\"Tahoma\" color=\"#123456\">x");
    font->Children().Item(0).ApplyFont(context);
    EXPECT_EQ(context.font.Size(), 30);
    EXPECT_EQ(context.font.Name(), "Tahoma");
    EXPECT_EQ(context.font.Color(), 0x1234);

    for (auto [text, style] : {std::pair{"<b>x", fsBold},
                               {"<i>x", fsItalic},
                               {"<u>x", fsUnderline},
                               {"<s>x", fsStrikeOut}}) {
        // A fresh context for each tag tests each style flag alone instead of adding it to the
        // previous one.
        TDrawContext c;
        Parse(text)->Children().Item(0).ApplyFont(c);
        EXPECT_EQ(c.font.Style(), style) << text;
    }
}

// Sizes taken from files are kept between 1 and frame_height: 99999 and 2147483647 become 572, and
// 0 becomes 1.
TEST(SrtTagTreeTest, SizesFromFilesStayInsideTheFrame) {
    struct Case {
        const char* text;
        int32_t size;
    };
    const Case cases[] = {
        {"<font size=\"99999\">x", 572},    {"<font size=\"0\">x", 1},
        {"{\\fs2147483647}x", 572},         {"{\\fs0}x", 1},
        {"{\\fs99999999999999999999}x", 0},  // not a number
    };
    for (const auto& c : cases) {
        TDrawContext context;
        context.frame_height = 572;
        context.font.SetSize(24);
        Parse(c.text)->Children().Item(0).ApplyFont(context);
        // A size of 0 in the table means ApplyFont must leave the 24 set above, as it does for an
        // \fs value too long to read as a number.
        EXPECT_EQ(context.font.Size(), c.size == 0 ? 24 : c.size) << c.text;
    }
    // Without a frame height, the surface's height bounds it.
    TCodeSurface surface(100, 50);
    // frame_height is not set here, so the 400 is held to the surface's 50 rows.
    TDrawContext context;
    context.surface = &surface;
    Parse("<font size=\"400\">x")->Children().Item(0).ApplyFont(context);
    EXPECT_EQ(context.font.Size(), 50);
}

// HasVisibleText is false for an empty line and for a line whose text all sits inside a coloured
// font tag. Text outside that tag, or a font tag that only sets a size, makes it true.
TEST(SrtTagTreeTest, VisibleTextAndFontColours) {
    EXPECT_TRUE(HasVisibleText(*Parse("plain")));
    EXPECT_FALSE(HasVisibleText(*Parse("<font color=\"#FF0000\">red</font>")));
    EXPECT_TRUE(HasVisibleText(*Parse("a<font color=\"#FF0000\">red</font>")));
    EXPECT_TRUE(HasVisibleText(*Parse("<font size=\"20\">big</font>")));
    EXPECT_FALSE(HasVisibleText(*Parse("")));

    // CollectFontColours returns 2 here: red and green each wrap text, while the empty blue tag
    // adds nothing. The nested green tag goes into the palette before its red parent, and only the
    // low 24 bits of each entry are compared.
    TDVDPalette palette;
    EXPECT_EQ(
        CollectFontColours(
            palette, *Parse("a<font color=\"#FF0000\">r<font color=\"#00FF00\">g</font></font>"
                            "<font color=\"#0000FF\"></font>")),
        2);
    ASSERT_EQ(palette.Count(), 2);
    EXPECT_EQ(palette.GetColor(0) & 0xFFFFFF, 0x00FF00u);  // children first
    EXPECT_EQ(palette.GetColor(1) & 0xFFFFFF, 0xFF0000u);
}

// Four large inputs are parsed: a font tag that never closes (followed by 200000 blanks), 100000
// lone '<' characters, 20000 unclosed SSA blocks, and a tag with 5000 attributes. Together they
// must take under five seconds of this thread's CPU time. The unclosed font tag yields no
// children, and the brackets stay whole as the root's text.
TEST(SrtTagTreeTest, HostileTextEndsQuicklyWithoutHarm) {
    const auto started = test::ThreadCpuTime();
    std::string unclosed = "<font color=\"#FF\"" + std::string(200000, ' ') + "x";
    EXPECT_EQ(Parse(unclosed)->Children().Count(), 0);
    std::string many_brackets(100000, '<');
    EXPECT_EQ(Parse(many_brackets)->Text(), many_brackets);
    std::string braces;
    for (int i = 0; i < 20000; ++i)
        braces += "{\\b1";
    Parse(braces);
    std::string attributes = "<font";
    for (int i = 0; i < 5000; ++i)
        attributes += " a=\"1\"";
    Parse(attributes + ">x");
    EXPECT_LT(test::ThreadCpuTime() - started, std::chrono::seconds(5));

    // Deep nesting stops at a bounded depth; the rest stays as text.
    std::string nested;
    for (int i = 0; i < 100000; ++i)
        nested += "<i>";
    auto root = Parse(nested + "x");
    // Following the last child at each level reaches the deepest node. At most kMaxTagDepth italic
    // levels plus the root are built, and the <i> tags past that limit stay as literal text ahead
    // of the x.
    int depth = 0;
    const TSrtBloc* node = root.get();
    while (node->Children().Count() > 0) {
        node = &node->Children().Item(node->Children().Count() - 1);
        ++depth;
    }
    EXPECT_LE(depth, kMaxTagDepth + 1);
    std::string rest;
    for (int i = kMaxTagDepth; i < 100000; ++i)
        rest += "<i>";
    EXPECT_EQ(AllText(*root), rest + "x");
}

// Each text is parsed once up front to record its expected tree. Two threads then parse the texts
// 2000 times each and count any mismatch in a shared atomic counter.
TEST(SrtTagTreeTest, TwoThreadsParseAtOnce) {
    const std::vector<std::string> texts = {
        "<font size=\"20\" color=\"#FF8000\">a</font>b",
        "{\\b1\\fs20\\fnArial}Big{\\i1}x",
        "<font face=\"Tahoma\" color=\"#00FF00\">c<br>d</font>",
        "<i>e</i><b>f</b><u>g</u>",
    };
    std::vector<std::string> expected;
    for (const auto& t : texts)
        expected.push_back(Describe(*Parse(t)));
    auto worker = [&](int offset, std::atomic<int>& failures) {
        for (int round = 0; round < 2000; ++round) {
            // Offset 1 keeps the two threads one text apart in each round; in round 0, thread a
            // parses text 0 while b parses text 1.
            const size_t i = (round + offset) % texts.size();
            auto root = Parse(texts[i]);
            if (Describe(*root) != expected[i])
                ++failures;
            // The attributes travel with the node, not with the shared prototype.
            if (i == 0) {
                // Checking size and colour on the parsed node catches any value that a parse in
                // the other thread left in shared state.
                auto* font = dynamic_cast<TSrtFontTag*>(&root->Children().Item(0));
                if (!font || font->Size() != 20 || font->Colour() != 0xFF8000)
                    ++failures;
            }
        }
    };
    std::atomic<int> failures{0};
    std::thread a(worker, 0, std::ref(failures));
    std::thread b(worker, 1, std::ref(failures));
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
}

// ---- measuring, wrapping and re-breaking ----

class SrtTagLayoutTest : public ::testing::Test {
  protected:
    // Each layout test starts from DejaVu Sans at height -20, served from a font cache, with a
    // 572-row frame and a break set of tab, blank, comma, hyphen, period, colon and semicolon.
    SrtTagLayoutTest() {
        context.fonts = &fonts;
        context.font.SetName("DejaVu Sans");
        context.font.SetHeight(-20);
        context.frame_height = 572;
        for (char c : std::string("\t ,-.:;"))
            context.break_set.set(static_cast<unsigned char>(c));
    }
    // Only the horizontal extent, in the fixture's base font.
    int Width(std::string_view text) { return context.Extent(text).cx; }

    platform::FontCache fonts;
    TDrawContext context;
};

TEST_F(SrtTagLayoutTest, MeasuresNodesAndLines) {
    auto root = Parse("ab<br><b>cd</b>e");
    root->Measure(context);
    std::vector<TLineRecord> lines(root->LineCount() + 1);
    MeasureLines(lines, *root);
    EXPECT_EQ(lines[0].width, Width("ab"));
    TDrawContext bold = context;
    bold.font.SetStyle(fsBold);
    EXPECT_EQ(lines[1].width, bold.Extent("cd").cx + Width("e"));
    EXPECT_EQ(lines[0].height, context.Extent("x").cy);
    // A node without text is a space high.
    EXPECT_EQ(root->Height(), context.Extent(" ").cy);
    EXPECT_EQ(root->Width(), 0);
}

// Draw writes colour codes into a TCodeSurface: 3 from the context for plain text, 1 from the
// callback for #FF0000, and 0 where nothing was drawn. Starting at 10, the pen ends advanced by
// the widths of A, B and C.
TEST_F(SrtTagLayoutTest, DrawsEachNodeInItsFontAndColour) {
    TCodeSurface surface(300, 100);
    context.surface = &surface;
    context.font.SetColor(3);
    context.colour_callback = [](uint32_t colour) { return colour == 0xFF0000 ? 1 : 2; };
    auto root = Parse("A<font color=\"#FF0000\">B</font>C");
    root->Measure(context);
    std::vector<TLineRecord> lines(1);
    lines[0] = {10, 20, 0, 0};
    context.lines = lines;
    context.line_index = 0;
    context.pen_x = 10;
    context.pen_y = 20;
    root->Draw(context);
    EXPECT_EQ(context.pen_x, 10 + Width("A") + Width("B") + Width("C"));
    std::set<int> codes;
    for (int y = 0; y < surface.Height(); ++y)
        for (int x = 0; x < surface.Width(); ++x)
            codes.insert(surface.Get(x, y));
    EXPECT_EQ(codes, (std::set<int>{0, 1, 3}));
    // B's pixels lie between A's and C's.
    for (int y = 0; y < surface.Height(); ++y)
        for (int x = 0; x < surface.Width(); ++x) {
            // Two pixels of slack on each side allow for glyph pixels that spill slightly past the
            // measured advance.
            if (surface.Get(x, y) == 1) {
                EXPECT_GE(x, 10 + Width("A") - 2);
                EXPECT_LT(x, 10 + Width("A") + Width("B") + 2);
            }
        }
}

// The BR node moves drawing on to the next line record. line_index becomes 1 and the pen jumps to
// that record's 50,60, so B is drawn from x 50 and the pen ends at 50 plus B's width.
TEST_F(SrtTagLayoutTest, LineBreaksMoveThePenWhileDrawing) {
    TCodeSurface surface(200, 100);
    context.surface = &surface;
    context.font.SetColor(3);
    auto root = Parse("A<br>B");
    root->Measure(context);
    std::vector<TLineRecord> lines = {{5, 5, 0, 0}, {50, 60, 0, 0}};
    context.lines = lines;
    context.line_index = 0;
    context.pen_x = 5;
    context.pen_y = 5;
    root->Draw(context);
    EXPECT_EQ(context.line_index, 1);
    EXPECT_EQ(context.pen_x, 50 + Width("B"));
    EXPECT_EQ(context.pen_y, 60);
}

// Both wrap modes run on the same italic line. The width is measured in italics because that is
// how the text is drawn, and it fits "one two three " exactly. The wrap must keep every character,
// end the first line after its blank, and make every line fit once trailing blanks are dropped.
TEST_F(SrtTagLayoutTest, WrapsToTheWidthAtBreakCharacters) {
    const std::string text = "one two three four five six seven";
    for (int mode : {0, 1}) {
        auto root = Parse("<i>" + text + "</i>");
        root->Measure(context);
        TDrawContext italic = context;
        italic.font.SetStyle(fsItalic);
        const int max_width = italic.Extent("one two three ").cx;
        WrapToWidth(*root, max_width, mode, context);
        EXPECT_EQ(AllText(*root), text);
        const auto lines = FlattenLines(*root);
        ASSERT_GE(lines.size(), 3u) << mode;
        EXPECT_EQ(lines[0], "one two three ");
        for (const auto& line : lines) {
            std::string trimmed = line.substr(0, line.find_last_not_of(' ') + 1);
            EXPECT_LE(italic.Extent(trimmed).cx, max_width) << line;
        }
        // The markup stays: everything is still inside the italic node.
        EXPECT_EQ(root->Children().Count(), 1);
        EXPECT_NE(dynamic_cast<TSrtITag*>(&root->Children().Item(0)), nullptr);
    }
}

// A word wider than the whole line is cut where the line ends, never left
// to run off the picture; what follows it moves on.
TEST_F(SrtTagLayoutTest, AWordWiderThanTheLineIsCutAtItsEdge) {
    // Each width is that of a short prefix such as "Extra", narrower than the long word, so the
    // word must spread over at least three lines. The ideograph case has no break character at
    // all. "ab " as the first line shows that text before a long word keeps its own line instead
    // of being cut.
    struct Case {
        const char* name;
        std::string markup;
        std::string text;
        const char* width_of;
        std::string first_line;  // empty: not checked
    } cases[] = {
        {"a long word first", "Extraordinarily small", "Extraordinarily small", "Extra", ""},
        {"after other text", "ab <b>Extraordinarily</b>", "ab Extraordinarily", "ab Extra", "ab "},
        {"ideographs", "今日は良い天気です今日は良い天気です",
         "今日は良い天気です今日は良い天気です", "今日は良い", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = Parse(c.markup);
        root->Measure(context);
        const int max_width = Width(c.width_of);
        WrapToWidth(*root, max_width, 0, context);
        const auto lines = FlattenLines(*root);
        ASSERT_GE(lines.size(), 3u) << ::testing::PrintToString(lines);
        EXPECT_EQ(AllText(*root), c.text);
        if (!c.first_line.empty()) {
            EXPECT_EQ(lines[0], c.first_line);
        }
        // Bold is wider: each line is measured in the font it is drawn with.
        TDrawContext bold = context;
        bold.font.SetStyle(fsBold);
        for (const auto& line : lines) {
            const std::string trimmed = line.substr(0, line.find_last_not_of(' ') + 1);
            // Lines are held to the smaller of their plain and bold widths, because the test does
            // not track which font each line is drawn in.
            EXPECT_LE(std::min(context.Extent(trimmed).cx, bold.Extent(trimmed).cx), max_width)
                << line;
        }
    }

    // No width at all: one character a line, and it ends.
    auto narrow = Parse("a b c");
    narrow->Measure(context);
    // At width 0 each line takes one character plus the blank after it, and the wrap still ends.
    WrapToWidth(*narrow, 0, 0, context);
    EXPECT_EQ(FlattenLines(*narrow), (std::vector<std::string>{"a ", "b ", "c"}));
}

// Lines that would fall below the picture are dropped, and the wrap says so.
TEST_F(SrtTagLayoutTest, LinesBelowThePictureAreDropped) {
    // 200 words at a width of "word word " would need about 100 lines. With a limit of five line
    // heights only five lines remain, and WrapToWidth returns true to report the drop. "one two"
    // makes two lines at a width of "one ", within the limit, so it returns false.
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "word ";
    auto root = Parse(text + "and <b>more</b>");
    root->Measure(context);
    const int line_height = context.Extent("word").cy;
    EXPECT_TRUE(WrapToWidth(*root, Width("word word "), 0, context, line_height * 5));
    EXPECT_EQ(FlattenLines(*root).size(), 5u);
    auto fits = Parse("one two");
    fits->Measure(context);
    EXPECT_FALSE(WrapToWidth(*fits, Width("one "), 0, context, line_height * 5));
    EXPECT_EQ(FlattenLines(*fits).size(), 2u);
}

// Lines split at each BR whatever its depth, and text joins across tags. A final <br> gives a last
// empty line, and empty input still gives one empty line.
TEST_F(SrtTagLayoutTest, FlattensLines) {
    EXPECT_EQ(FlattenLines(*Parse("a<i>b<br>c</i>d<br>")),
              (std::vector<std::string>{"ab", "cd", ""}));
    EXPECT_EQ(FlattenLines(*Parse("")), (std::vector<std::string>{""}));
}

TEST_F(SrtTagLayoutTest, ReBreaksKeepingTheMarkup) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
        std::vector<std::string> flattened;
        const char* tree;
    };
    const Case cases[] = {
        {"one two three",
         {"one two", "three"},
         {"one two ", "three"},
         "P'one two '[BR''[P'three']]"},
        {"<i>one two</i> three",
         {"one two", "three"},
         {"one two ", "three"},
         "P''[I'one two',P' '[BR''[P'three']]]"},
        {"<i>one two </i><b>three</b>",
         {"one two", "three"},
         {"one two ", "three"},
         "P''[I'one two ',BR''[B'three']]"},
        {"abcdefghij", {"abcdefgh-", "ij"}, {"abcdefgh", "ij"}, "P'abcdefgh'[BR''[P'ij']]"},
        {"a<br>  b c", {"a", "b", "c"}, {"a", "b ", "c"}, "P''[P'a',BR'b '[BR''[P'c']]]"},
        // Lines that do not belong to the text change nothing.
        {"one two", {"something", "else"}, {"one two"}, "P'one two'"},
        {"back\\\\slash x",
         {"back\\slash", "x"},
         {"back\\\\slash ", "x"},
         "P'back\\\\slash '[BR''[P'x']]"},
    };
    for (const auto& c : cases) {
        auto root = Parse(c.text);
        ReBreakLines(c.lines, *root);
        EXPECT_EQ(FlattenLines(*root), c.flattened) << c.text;
        EXPECT_EQ(Describe(*root), c.tree) << c.text;
    }
}

}  // namespace
}  // namespace arv
