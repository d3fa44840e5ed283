#include "gui/colorsyntax.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QPlainTextDocumentLayout>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gui/editpage.h"
#include "run/cmdline.h"
#include "script/pdegrammar.h"

namespace {

// Distinct colours, so that a character's colour names its class.
const ColorSet test_colors(QColor(1, 1, 1), QColor(2, 2, 2), QColor(3, 3, 3), QColor(4, 4, 4));

// One letter per character of every line: k reserved word, s string, c comment, n plain
// token, and _ for a character no token covers (blanks between tokens).
std::string classes_of(const QTextDocument &document) {
    std::string out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin()) out += '\n';
        std::string line(static_cast<size_t>(block.text().size()), '_');
        for (const QTextLayout::FormatRange &range : block.layout()->formats()) {
            QColor color = range.format.foreground().color();
            char letter = "?nksc"[std::clamp(color.red(), 0, 4)];
            for (int i = range.start;
                 i < range.start + range.length && i < static_cast<int>(line.size()); ++i)
                line[static_cast<size_t>(i)] = letter;
        }
        out += line;
    }
    return out;
}

class ColorSyntaxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The editor's layout: without one the document reports no edits.
        document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
        colors = new ColorSyntax(&document, test_colors);
        colors->set_keywords(pde_tables.symbol_names, pde_tables.last_terminal);
    }
    std::string colour(const char *text) {
        document.setPlainText(QString::fromLatin1(text));
        colors->rehighlight();
        // The toolkit colours a newly bound document once more from the event loop, and
        // until then leaves edits alone.
        QCoreApplication::processEvents();
        return classes_of(document);
    }
    QTextDocument document;
    ColorSyntax *colors = nullptr; // owned by the document
};

TEST_F(ColorSyntaxTest, ReservedWordsStringsAndCommentsTakeTheirColours) {
    struct {
        const char *text, *classes;
    } cases[] = {
        {"TITLE title Title tItLe", "kkkkk_kkkkk_kkkkk_kkkkk"},
        {"ALIAS alias", "kkkkk_kkkkk"},
        {"MODE_SUMMARY titles x_end", "kkkkkkkkkkkk_nnnnnn_nnnnn"},
        // Names the grammar marks as disabled, and its symbols, are no reserved words.
        {"mode lambda conic", "nnnn_nnnnnn_nnnnn"},
        {"u=a<b", "nnnnn"},
        {"'a b' \"c 'd\"", "sssss_ssssss"},
        {"'open", "sssss"},
        {"k = 1 ! a note", "n_n_n_cccccccc"},
        {"{ one\nstill\nend } x", "ccccc\nccccc\nccccc_n"},
        {"/* one\ntwo */ y", "cccccc\ncccccc_n"},
        {"x { a } y { b", "n_ccccc_n_ccc"},
        {"{ a /* b */ c\nd } e", "ccccccccccccc\nccc_n"},
        {"\n\nEND", "\n\nkkk"},
        {"  \tvalues", "___kkkkkk"},
        {"caf\xe9 x", "nnnn_n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(colour(c.text), c.classes) << c.text;
}

TEST_F(ColorSyntaxTest, AByteZeroInsideACommentLeavesTheCommentWhole) {
    // The tokenizer takes the byte for the end of its input and ends the comment's token
    // there; the comment stays open and what came before the byte is comment too.
    document.setPlainText(QString::fromLatin1("{ ab\0cd } e", 11));
    colors->rehighlight();
    EXPECT_EQ(classes_of(document), "ccccccccc_n");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(colors->write_html(dir.path() + "/zero.html", "zero"));
    QFile html(dir.path() + "/zero.html");
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    const std::string written = html.readAll().toStdString();
    EXPECT_NE(written.find("<font class=\"T_comment\">{&nbsp;ab</font><font "
                           "class=\"T_comment\">cd&nbsp;}</font>&nbsp;e<br>\n"),
              std::string::npos)
        << written;
}

TEST_F(ColorSyntaxTest, OpeningOrClosingACommentRecoloursTheLinesAfterIt) {
    colour("x\nb\nc\nEND");
    QTextCursor cursor(&document);
    cursor.insertText("{ "); // a keystroke on the first line
    EXPECT_EQ(classes_of(document), "ccc\nc\nc\nccc");
    cursor.insertText("}");
    EXPECT_EQ(classes_of(document), "cccn\nn\nn\nkkk");
    cursor.deletePreviousChar();
    cursor.setPosition(document.findBlockByNumber(2).position() + 1);
    cursor.insertText("}");
    EXPECT_EQ(classes_of(document), "ccc\nc\ncc\nkkk");
}

// A brace typed anywhere into a script in the editor colours the text as the same text
// colours when it is loaded: an unclosed one turns the lines after it into comment down to
// END, nested in the script's own comment or not, and taking it back restores them.
TEST(EditorColouring, ABraceTypedAnywhereColoursAsTheTextLoaded) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + "/decay.pde";
    ASSERT_TRUE(QFile::copy(QString(TERVANE_EXAMPLES) + "/decay.pde", file));
    EditPage page(nullptr, nullptr, file.toLatin1().constData(), 0);
    page.show();
    QCoreApplication::processEvents();
    QTextDocument *typed = page.text->document();
    const std::string loaded = classes_of(*typed);
    // The same text coloured from scratch, as a page loading it from disk colours it.
    auto fresh = [&page](const QString &text) {
        QTextDocument document;
        document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
        auto *colors = new ColorSyntax(&document, page.highlighter->colors());
        colors->set_keywords(pde_tables.symbol_names, pde_tables.last_terminal);
        document.setPlainText(text);
        colors->rehighlight();
        QCoreApplication::processEvents();
        return classes_of(document);
    };
    const int length = typed->characterCount() - 1;
    for (int at = 0; at <= length; at += 3) {
        QTextCursor cursor(typed);
        cursor.setPosition(at);
        page.text->setTextCursor(cursor);
        QTest::keyClicks(page.text, "{");
        ASSERT_EQ(classes_of(*typed), fresh(typed->toPlainText())) << "at " << at;
        QTest::keyClick(page.text, Qt::Key_Backspace);
        ASSERT_EQ(classes_of(*typed), loaded) << "at " << at;
    }
}

TEST_F(ColorSyntaxTest, TheKeywordLookupIgnoresCaseAndNothingElse) {
    struct {
        const char *word;
        bool reserved;
    } cases[] = {
        {"ALIAS", true},
        {"alias", true},
        {"Point_Contact", true},
        {"mode_summary", true},
        {"ALIASES", false},
        {"ALIA", false},
        {"CELL_SIZE", false},
        {"@CELL_SIZE", false},
        {"<eof>", false},
        // Plot options are names the plot reader looks up, no words of the grammar.
        {"PAINTED", false},
        {"descriptor", false},
        {"", false},
        {"TRANSFERMESHTIMETRANSFERMESHTIMETRANSFERMESHTIMETRANSFERMESHTIMETRANSFERMESHTIME", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(colors->iskeyword(c.word), c.reserved) << c.word;
    // Without a keyword list nothing is reserved.
    ColorSyntax bare(nullptr);
    EXPECT_FALSE(bare.iskeyword("ALIAS"));
    EXPECT_EQ(bare.colors().reserved, QColor(255, 0, 0));
}

TEST_F(ColorSyntaxTest, EveryParagraphYieldsATokenAndTheCommentStateItEndsIn) {
    std::vector<ColorSyntax::span> tokens;
    EXPECT_EQ(colors->scan("", -2, tokens), 0);
    ASSERT_EQ(tokens.size(), 1u);
    int32_t open = colors->scan("x { a", -1, tokens);
    EXPECT_NE(open, 0);
    EXPECT_EQ(colors->scan("", open, tokens), open);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].klass, ColorSyntax::comment);
    EXPECT_EQ(colors->scan("}", open, tokens), 0);
    // A byte the tokenizer takes for the end of input ends no scan early.
    colors->scan(QString("a") + QChar(0) + "b", 0, tokens);
    EXPECT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens.back().first, 3);
}

// ---- the HTML copy ------------------------------------------------------------------------

const char *const header =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\">\n"
    "<HTML>\n"
    "  <HEAD>\n"
    "    <TITLE>plate</TITLE>\n"
    "    <STYLE type=\"text/css\">\n"
    "        p {FONT-SIZE: 10; font-family: \"Lucida Console\", Arial, Tahoma, Verdana;}\n"
    "        .T_reserved {COLOR: #CB0000}\n"
    "        .T_string {COLOR: #0000CD}\n"
    "        .T_comment {COLOR: #006400}\n"
    "        FONT {font-family:\"Lucida Console\", Arial, Tahoma, Verdana;}\n"
    "        .T_reserved {COLOR: #CB0000}\n"
    "        .T_string {COLOR: #0000CD}\n"
    "        .T_comment {COLOR: #006400}\n"
    "    </STYLE>\n"
    "  </HEAD>\n"
    "  <BODY><FONT size=\"2\" face=\"Lucida Console\">\n";

// The header with another title in place of the one above.
std::string header_of(const char *title) {
    std::string text = header;
    text.replace(text.find("plate"), 5, title);
    return text;
}

TEST(HtmlCopyTest, TheFirstLoadedScriptIsWrittenOnceEscapedAndClosed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString script = dir.path() + "/plate.pde";
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("TITLE 'a b'\n\n  x = a<b & c>d { note  here }\n! end\n{ open\n  still\n");
    }
    const int32_t saved_width = cmdline::tab_width;
    cmdline::tab_width = 0;
    cmdline::html_dump = 1;
    auto *page = new EditPage(nullptr, nullptr, script.toLatin1().constData(), 0);
    EXPECT_EQ(cmdline::html_dump, 0);
    // Edits later colour paragraphs again; the copy is not touched.
    QTextCursor cursor(page->text->document());
    cursor.insertText("x <y\n");
    page->highlighter->rehighlight();

    QFile html(dir.path() + "/plate.html");
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    std::string expected = header;
    expected += "<font class=\"T_reserved\">TITLE</font>&nbsp;<font class=\"T_string\">'a "
                "b'</font><br>\n"
                "<br>\n"
                "&nbsp;&nbsp;x&nbsp;=&nbsp;a&lt;b&nbsp;&amp;&nbsp;c&gt;d&nbsp;<font "
                "class=\"T_comment\">{&nbsp;note&nbsp;&nbsp;here&nbsp;}</font><br>\n"
                "<font class=\"T_comment\">!&nbsp;end</font><br>\n"
                "<font class=\"T_comment\">{&nbsp;open</font><br>\n"
                "<font class=\"T_comment\">&nbsp;&nbsp;still</font><br>\n"
                "<br>\n"
                "</FONT></BODY>\n</HTML>\n";
    EXPECT_EQ(html.readAll().toStdString(), expected);
    delete page;

    // Only the first page that loads a file writes a copy.
    QFile::remove(dir.path() + "/plate.html");
    page = new EditPage(nullptr, nullptr, script.toLatin1().constData(), 0);
    EXPECT_FALSE(QFile::exists(dir.path() + "/plate.html"));
    delete page;
    cmdline::tab_width = saved_width;
}

// ---- any bytes ----------------------------------------------------------------------------

const char *const fuzz_seed = "TITLE 'a \"b\"' { note }\n"
                              "  k = 1.5e3 /* one\n"
                              "two */ ALIAS(x) = \"s\" ! end\n"
                              "\t{ { nested } still } x<y & z>w 0x1F ..5\n"
                              "'open\n"
                              "END";

const char *const fuzz_fragments[] = {"{",  "}", "/*", "*/", "!",   "'",     "\"",  "\t", " ",
                                      "\n", "<", ">",  "&",  "END", "title", "1.e", "\r"};

std::string mutate(std::string text, std::mt19937 &random) {
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
        const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
        switch (random() % 4) {
        case 0:
            if (at < text.size()) text[at] = static_cast<char>(random() % 256);
            break;
        case 1:
            if (at < text.size()) text.erase(at, 1 + random() % 6);
            break;
        case 2:
            text.insert(at, fuzz_fragments[random() % std::size(fuzz_fragments)]);
            break;
        default:
            text.insert(at, 1, static_cast<char>(random() % 256));
        }
    }
    return text;
}

// The HTML of one paragraph read back as text: the colour tags dropped and the entities
// turned into their characters. Empty with a note when anything else that HTML reads as
// markup is left in it.
std::string html_text(const std::string &html, std::string &fault) {
    static const char *const tags[] = {"<font class=\"T_reserved\">", "<font class=\"T_string\">",
                                       "<font class=\"T_comment\">", "</font>"};
    static const std::pair<const char *, char> entities[] = {
        {"&nbsp;", ' '}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
    std::string out;
    for (size_t i = 0; i < html.size();) {
        bool matched = false;
        for (const char *tag : tags)
            if (html.compare(i, strlen(tag), tag) == 0) {
                i += strlen(tag);
                matched = true;
            }
        for (const auto &[entity, c] : entities)
            if (!matched && html.compare(i, strlen(entity), entity) == 0) {
                out += c;
                i += strlen(entity);
                matched = true;
            }
        if (matched) continue;
        if (html[i] == '<' || html[i] == '>' || html[i] == '&') {
            fault = "markup left at " + std::to_string(i) + " of " + html;
            return std::string();
        }
        out += html[i++];
    }
    return out;
}

// Blanks, tabs and the other white space the tokenizer skips are all one blank in the copy,
// and a byte 0 cannot be carried at all.
std::string as_copied(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == 0) continue;
        out += (c == '\t' || c == '\v' || c == '\f' || c == '\r') ? ' ' : c;
    }
    return out;
}

// Any bytes are coloured without a fault, and the HTML copy holds every paragraph once with
// every character of it, in order, nothing read as markup.
TEST_F(ColorSyntaxTest, AnyBytesAreColouredAndCopiedWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString html_path = dir.path() + "/fuzz.html";
    std::mt19937 random(20261212);
    std::string text = fuzz_seed;
    for (int round = 0; round < 1500; ++round) {
        text = round % 50 == 0 ? std::string(fuzz_seed) : mutate(text, random);
        if (text.size() > 4000) text.resize(4000);
        const QString latin1 =
            QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
        document.setPlainText(latin1);
        colors->rehighlight();
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            for (const QTextLayout::FormatRange &range : block.layout()->formats())
                ASSERT_LE(range.start + range.length, block.length()) << round;

        ASSERT_TRUE(colors->write_html(html_path, "fuzz")) << round;
        QFile html(html_path);
        ASSERT_TRUE(html.open(QIODevice::ReadOnly));
        const std::string written = html.readAll().toStdString();
        const std::string head = header_of("fuzz"), tail = "</FONT></BODY>\n</HTML>\n";
        ASSERT_EQ(written.compare(0, head.size(), head), 0) << round;
        ASSERT_GE(written.size(), head.size() + tail.size());
        ASSERT_EQ(written.substr(written.size() - tail.size()), tail) << round;
        std::string body = written.substr(head.size(), written.size() - head.size() - tail.size());
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const size_t end = body.find("<br>\n");
            ASSERT_NE(end, std::string::npos) << round;
            std::string fault;
            const std::string line = html_text(body.substr(0, end), fault);
            ASSERT_EQ(fault, "") << round;
            const QByteArray expected = block.text().toLatin1();
            ASSERT_EQ(as_copied(line), as_copied(expected.toStdString()))
                << round << ": " << expected.toStdString();
            body.erase(0, end + 5);
        }
        ASSERT_EQ(body, "") << round;
    }
}

} // namespace
