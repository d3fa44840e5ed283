// The guide's table of SELECT options (help/html/language.html, the table "selectall") is the
// reader's own: every name the reader takes stands in it once, no other, each with the
// default that the preset step gives it. An option added to the reader, or a default changed,
// without the guide fails here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "script/switches.h"

namespace {

std::string read_page() {
    std::ifstream in(std::string(HELP_HTML) + "/language.html", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The shortest text that reads back as the number; a whole number with all its digits.
std::string shortest(double value) {
    char text[40];
    if (value == static_cast<double>(static_cast<long long>(value)) && std::abs(value) < 1e15) {
        snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
        return text;
    }
    for (int digits = 1; digits <= 17; ++digits) {
        snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

// The cells of the table's rows: name, then the other cells' texts.
std::map<std::string, std::vector<std::string>> guide_rows(const std::string &page,
                                                           std::vector<std::string> &twice) {
    std::map<std::string, std::vector<std::string>> rows;
    const size_t begin = page.find("<table id=\"selectall\">");
    const size_t end = page.find("</table>", begin);
    if (begin == std::string::npos || end == std::string::npos) return rows;
    const std::string table = page.substr(begin, end - begin);
    size_t at = 0;
    while ((at = table.find("<tr><td><code>", at)) != std::string::npos) {
        const size_t row_end = table.find("</tr>", at);
        const std::string row = table.substr(at, row_end - at);
        at = row_end;
        std::vector<std::string> cells;
        for (size_t c = row.find("<td>"); c != std::string::npos; c = row.find("<td>", c + 1)) {
            const size_t close = row.find("</td>", c);
            cells.push_back(row.substr(c + 4, close - c - 4));
        }
        if (cells.size() != 4) continue;
        std::string name = cells[0];
        name = name.substr(6, name.size() - 13); // inside <code>...</code>
        if (rows.count(name)) twice.push_back(name);
        rows[name] = cells;
    }
    return rows;
}

// The defaults a name may be given in the guide, by the rows of the reader's table; empty
// when a row of the name has no default of its own (a word, a side effect).
std::map<std::string, std::set<std::string>> reader_defaults() {
    int32_t count = 0;
    const selectopt *options = select_options(&count);
    std::map<std::string, std::set<std::string>> defaults;
    std::map<std::string, bool> any;
    // The flag that an inverted row writes, by its place: its own default.
    std::map<int32_t, double> flag_default;
    for (int32_t i = 0; i < count; ++i)
        if (options[i].type == seltype_flag && options[i].preset)
            flag_default[options[i].offset] = options[i].value;
    for (int32_t i = 0; i < count; ++i) {
        const selectopt &o = options[i];
        if (o.form != selform_number && o.form != selform_switch) continue;
        std::set<std::string> &d = defaults[o.name];
        switch (o.type) {
        case seltype_int:
        case seltype_real:
        case seltype_byte:
        case seltype_proc_int:
        case seltype_proc_real:
            d.insert(shortest(o.value));
            break;
        case seltype_proc_byte:
            d.insert(o.form == selform_switch ? (o.value != 0 ? "ON" : "OFF") : shortest(o.value));
            break;
        case seltype_flag:
            d.insert(o.value != 0 ? "ON" : "OFF");
            break;
        case seltype_selector:
            d.insert("not chosen");
            break;
        case seltype_inverse:
            d.insert(flag_default[o.offset] != 0 ? "OFF" : "ON");
            break;
        default:
            any[o.name] = true;
            break;
        }
    }
    for (const auto &[name, free] : any)
        if (free) defaults[name].clear();
    // Defined as definitions, outside the table; THREADS takes the preferences' count.
    defaults["ERRLIM"] = {"0.002"};
    defaults["XERRLIM"] = {"ERRLIM"};
    defaults["TERRLIM"] = {"ERRLIM"};
    defaults["THREADS"] = {"the preferences' count"};
    return defaults;
}

TEST(SelectGuide, TheGuidesTableIsTheReaders) {
    std::vector<std::string> twice;
    const std::map<std::string, std::vector<std::string>> guide = guide_rows(read_page(), twice);
    ASSERT_FALSE(guide.empty()) << "no table \"selectall\" in language.html";
    EXPECT_TRUE(twice.empty()) << twice.front() << " stands twice";
    const std::map<std::string, std::set<std::string>> reader = reader_defaults();
    for (const auto &[name, defaults] : reader) {
        auto row = guide.find(name);
        if (row == guide.end()) {
            ADD_FAILURE() << name << ", which the reader takes, is not in the guide's table";
            continue;
        }
        if (defaults.empty()) continue;
        EXPECT_TRUE(defaults.count(row->second[2]))
            << name << ": the guide gives the default '" << row->second[2] << "', the reader "
            << *defaults.begin();
        EXPECT_FALSE(row->second[3].empty()) << name << " says nothing of what it does";
    }
    for (const auto &[name, cells] : guide)
        EXPECT_TRUE(reader.count(name)) << name << " is in the guide, but the reader refuses it";
}

} // namespace
