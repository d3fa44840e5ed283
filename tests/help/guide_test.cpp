// The user's guide in help/html: its page of functions is the one the program's tables make,
// every piece of script on its pages is the text of the example it names, and its links
// reach their pages and places.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "help/functable.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const fs::path guide_folder = HELP_HTML;
const fs::path examples_folder = TERVANE_EXAMPLES;

std::vector<fs::path> guide_pages() {
    std::vector<fs::path> pages;
    for (const fs::directory_entry &entry : fs::directory_iterator(guide_folder))
        if (entry.path().extension() == ".html") pages.push_back(entry.path());
    return pages;
}

// The value of an attribute in a tag's text; empty when the tag has none.
std::string attribute(const std::string &tag, const std::string &name) {
    const std::string key = " " + name + "=\"";
    const size_t at = tag.find(key);
    if (at == std::string::npos) return "";
    const size_t begin = at + key.size();
    const size_t end = tag.find('"', begin);
    return end == std::string::npos ? "" : tag.substr(begin, end - begin);
}

std::string unescaped(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            bool known = false;
            for (const auto &[entity, c] : {std::pair<const char *, char>{"&lt;", '<'},
                                            {"&gt;", '>'},
                                            {"&amp;", '&'},
                                            {"&quot;", '"'}}) {
                const std::string e = entity;
                if (text.compare(i, e.size(), e) == 0) {
                    out += c;
                    i += e.size() - 1;
                    known = true;
                    break;
                }
            }
            if (known) continue;
        }
        out += text[i];
    }
    return out;
}

// What is wrong with the page's code blocks, one line each. A block of class "example" is the
// whole text of the example its data-file names (without the last line end), one of class
// "excerpt" a run of whole lines of it, one of class "text" is free (commands, output); one
// of class "output" shows lines of the file its data-file names as the run of the example
// its data-run names writes it, which the gallery's run of that example checks. A block of
// any other class, or a named example that cannot be read, is a fault.
std::vector<std::string>
block_faults(const std::string &page,
             const std::function<std::string(const std::string &)> &read_example) {
    std::vector<std::string> faults;
    size_t at = 0;
    while ((at = page.find("<pre", at)) != std::string::npos) {
        const size_t tag_end = page.find('>', at);
        const size_t close = page.find("</pre>", at);
        if (tag_end == std::string::npos || close == std::string::npos || close < tag_end) {
            faults.push_back("an unclosed <pre> block");
            break;
        }
        const std::string tag = page.substr(at, tag_end - at);
        const std::string block = unescaped(page.substr(tag_end + 1, close - tag_end - 1));
        at = close;
        const std::string kind = attribute(tag, "class");
        if (kind == "text") continue;
        const std::string file = attribute(tag, "data-file");
        if (kind == "output") {
            const std::string run = attribute(tag, "data-run");
            if (file.empty() || run.empty() || read_example(run).empty())
                faults.push_back("an output of the run of '" + run + "' into '" + file +
                                 "', which cannot be made");
            continue;
        }
        if (kind != "example" && kind != "excerpt") {
            faults.push_back("a block of class '" + kind + "': " + block.substr(0, 60));
            continue;
        }
        const std::string example = read_example(file);
        if (file.empty() || example.empty()) {
            faults.push_back("a block names the example '" + file + "', which is not there");
            continue;
        }
        if (kind == "example") {
            if (block + "\n" != example)
                faults.push_back("the block of " + file + " is not the example's text");
            continue;
        }
        const std::string lines = "\n" + example;
        if (block.empty() || lines.find("\n" + block + "\n") == std::string::npos)
            faults.push_back("an excerpt of " + file +
                             " that is not in it: " + block.substr(0, 60));
    }
    return faults;
}

std::string read_example(const std::string &name) {
    if (name.empty() || name.find('/') != std::string::npos) return "";
    return read_file(examples_folder / name);
}

TEST(FunctionTable, CheckedInPageIsTheGeneratedOne) {
    const std::string checked_in = read_file(guide_folder / "functions.html");
    // The pages are long: the message says what to do rather than printing both.
    EXPECT_TRUE(checked_in == functable::page())
        << "help/html/functions.html differs from the tables: write it anew with "
           "cmake --build build --target help_functions";
}

TEST(FunctionTable, ListsTheFunctionsAndOperatorsOfScripts) {
    const std::string page = functable::page();
    for (const char *row :
         {"<tr><td><code>SIN(...)</code></td><td>1</td><td>function</td><td>the sine of an angle "
          "in radians</td><td>Sin</td></tr>",
          "<tr><td><code>MAX(...)</code></td><td>2 to 4</td>",
          "<tr><td><code>CARG(...)</code></td><td>1 or 2</td>",
          "<tr><td><code>GLOBALMAX_X(...)</code></td><td>1</td><td>measure of the "
          "solution</td><td>the x coordinate of the largest value of f</td><td>MAX Location "
          "(x)</td>",
          "<tr><td><code>DIV(...)</code></td><td>1 to 3</td><td>derivative</td>",
          "<tr><td><code>a ^ b</code></td><td>2</td><td>operator</td><td>a to the power "
          "b</td><td>Power</td></tr>",
          "<tr><td><code>a &lt;= b</code></td><td>2</td><td>operator</td><td>a condition, true "
          "where a is less than or equal to b (IF and HALT only)</td>",
          "<tr><td><code>DT(u)</code></td><td>1</td><td>derivative</td><td>the time derivative",
          "dt(variable)</td>",
          "<tr><td><code>EVAL(f, x, y)</code></td><td>2 to 4</td><td>measure of the "
          "solution</td><td>the value of f at the point (x, y)",
          "<tr><td><code>a // b</code></td><td>2</td><td>operator</td><td>the solution x of b x "
          "= a for a square matrix b",
          "<tr><td><code>a *+ b</code></td><td>2</td><td>operator</td><td>the dot product of "
          "two vectors, the same as DOT(a, b)</td><td>Dot</td></tr>"})
        EXPECT_NE(page.find(row), std::string::npos) << row;
}

// Every row says in the guide's words what its form gives: a function added to the reader's
// vocabulary without its line leaves an empty cell, which this catches.
TEST(FunctionTable, EveryRowSaysWhatItGives) {
    const std::string page = functable::page();
    size_t at = 0, rows = 0;
    while ((at = page.find("<tr><td><code>", at)) != std::string::npos) {
        const size_t end = page.find("</tr>", at);
        const std::string row = page.substr(at, end - at);
        EXPECT_EQ(row.find("<td></td>"), std::string::npos) << row;
        at = end;
        ++rows;
    }
    EXPECT_GT(rows, 100u);
}

TEST(GuideBlocks, EveryPieceOfScriptIsTheExamplesText) {
    const std::vector<fs::path> pages = guide_pages();
    ASSERT_FALSE(pages.empty()) << guide_folder;
    for (const fs::path &page : pages)
        for (const std::string &fault : block_faults(read_file(page), read_example))
            ADD_FAILURE() << page.filename().string() << ": " << fault;
}

// The check itself: a block that differs from its example in any way is caught.
TEST(GuideBlocks, ADifferingBlockIsCaught) {
    const std::string example = "TITLE 'a'\nVARIABLES\n  u &lt; v\nEND\n";
    auto examples = [&](const std::string &name) { return name == "a.pde" ? example : ""; };
    const struct {
        const char *page;
        bool sound;
    } cases[] = {
        {"<pre class=\"example\" data-file=\"a.pde\">TITLE 'a'\nVARIABLES\n  u &amp;lt; "
         "v\nEND</pre>",
         true},
        {"<pre class=\"excerpt\" data-file=\"a.pde\">VARIABLES\n  u &amp;lt; v</pre>", true},
        {"<pre class=\"text\">anything</pre>", true},
        {"<pre class=\"example\" data-file=\"a.pde\">TITLE 'a'\nVARIABLES\n  u &lt; v\nEND</pre>",
         false},
        {"<pre class=\"example\" data-file=\"a.pde\">TITLE 'a'\nVARIABLES</pre>", false},
        {"<pre class=\"excerpt\" data-file=\"a.pde\">ARIABLES</pre>", false},
        {"<pre class=\"excerpt\" data-file=\"a.pde\">VARIABLES\nEND</pre>", false},
        {"<pre class=\"excerpt\" data-file=\"b.pde\">END</pre>", false},
        {"<pre class=\"excerpt\">END</pre>", false},
        {"<pre>END</pre>", false},
        {"<pre class=\"text\">END", false},
        {"<pre class=\"output\" data-run=\"a.pde\" data-file=\"a.p01\">anything</pre>", true},
        {"<pre class=\"output\" data-run=\"b.pde\" data-file=\"b.p01\">anything</pre>", false},
        {"<pre class=\"output\" data-run=\"a.pde\">anything</pre>", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(block_faults(c.page, examples).empty(), c.sound) << c.page;
}

// The examples that tests of their own run, outside the gallery's table.
const std::set<std::string> examples_run_apart = {"heat.pde", "steady.pde"};

// The scripts that a batch list runs, as file names (".pde" added to a name without an
// ending): the quoted names after the word BATCH. Empty for a script that is no batch list.
// Comments in braces are passed over, so that a comment may speak of the list.
std::vector<std::string> batch_items(const std::string &script) {
    std::string text;
    int depth = 0;
    for (char c : script) {
        if (c == '{') ++depth;
        if (depth == 0) text += c;
        if (c == '}' && depth > 0) --depth;
    }
    std::vector<std::string> items;
    std::istringstream lines(text);
    bool in_list = false;
    for (std::string line; std::getline(lines, line);) {
        const size_t first = line.find_first_not_of(" \t");
        const std::string word = first == std::string::npos ? "" : line.substr(first);
        if (!in_list) {
            in_list = word.rfind("BATCH", 0) == 0;
            continue;
        }
        if (word.rfind("END", 0) == 0) break;
        for (size_t at = word.find('\''); at != std::string::npos;) {
            const size_t end = word.find('\'', at + 1);
            if (end == std::string::npos) break;
            std::string name = word.substr(at + 1, end - at - 1);
            if (fs::path(name).extension().empty()) name += ".pde";
            items.push_back(name);
            at = word.find('\'', end + 1);
        }
    }
    return items;
}

TEST(GuideBlocks, BatchItemsAreTheQuotedNamesOfTheList) {
    const struct {
        const char *script;
        std::vector<std::string> items;
    } cases[] = {
        {"{ a BATCH list of 'x' }\nBATCH\n  'a'\n  'b.pde' 'c'\n\nEND\n'd'\n",
         {"a.pde", "b.pde", "c.pde"}},
        {"TITLE 'a'\nVARIABLES\n  u\nEND\n", {}},
        {"BATCH\n  'unclosed\nEND\n", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(batch_items(c.script), c.items) << c.script;
}

// Every script the guide shows runs: each script a block quotes is either in the table of
// examples that the gallery test runs silently and checks (a drawing's script through its
// drawing, a script that needs the output of another through the batch list that runs them
// both), or run by a test of its own. Other files shown, such as tables, are read by the
// scripts.
TEST(GuideBlocks, EveryExampleShownIsRunByTheTests) {
    std::set<std::string> checked = examples_run_apart;
    std::istringstream table(read_file(examples_folder / "expected.tsv"));
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::string script = line.substr(0, line.find('\t'));
        checked.insert(script);
        for (const std::string &item : batch_items(read_file(examples_folder / script)))
            checked.insert(item);
    }
    for (const fs::path &page : guide_pages()) {
        const std::string text = read_file(page);
        size_t at = 0;
        while ((at = text.find("data-file=\"", at)) != std::string::npos) {
            at += 11;
            const std::string file = text.substr(at, text.find('"', at) - at);
            const fs::path path(file);
            if (path.extension() != ".pde") continue;
            const std::string drawing = path.stem().string() + ".dxf";
            EXPECT_TRUE(checked.count(file) || checked.count(drawing))
                << page.filename().string() << " shows " << file << ", which no test runs";
        }
    }
}

// Every link to a file of the guide reaches it, and every link to a place (#name) reaches an
// element with that id on its page.
TEST(GuideLinks, LocalLinksReachTheirPagesAndPlaces) {
    for (const fs::path &page : guide_pages()) {
        const std::string text = read_file(page);
        for (const char *key : {"href=\"", "src=\""}) {
            size_t at = 0;
            while ((at = text.find(key, at)) != std::string::npos) {
                at += std::string(key).size();
                const std::string target = text.substr(at, text.find('"', at) - at);
                if (target.rfind("http", 0) == 0) continue;
                const size_t hash = target.find('#');
                const std::string file = target.substr(0, hash);
                const fs::path linked = file.empty() ? page : guide_folder / file;
                const std::string where = page.filename().string() + " -> " + target;
                if (!fs::is_regular_file(linked)) {
                    ADD_FAILURE() << where << ": no such file";
                    continue;
                }
                if (hash == std::string::npos) continue;
                const std::string id = "id=\"" + target.substr(hash + 1) + "\"";
                EXPECT_NE(read_file(linked).find(id), std::string::npos) << where;
            }
        }
    }
}

// The language page has a section for each section of a script.
TEST(GuideLinks, TheLanguagePageHasEverySection) {
    const std::string page = read_file(guide_folder / "language.html");
    for (const char *section :
         {"TITLE", "SELECT", "COORDINATES", "VARIABLES", "DEFINITIONS", "INITIAL VALUES",
          "EQUATIONS", "CONSTRAINTS", "EXTRUSION", "BOUNDARIES", "TIME", "MONITORS", "PLOTS",
          "HISTORIES", "BATCH", "END"})
        EXPECT_NE(page.find(std::string("\">") + section + "</h2>"), std::string::npos) << section;
}

} // namespace
