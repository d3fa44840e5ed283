#include "gui/colorsyntax.h"

#include <QSaveFile>
#include <QTextBlock>
#include <QTextDocument>
#include <cstdio>
#include <cstring>

#include "baselib/runtime/tbtable.h"

namespace {

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Characters of the paragraph from column first to last (1-based, cut to the paragraph),
// with the three characters that HTML reads as markup escaped; blanks as fixed spaces when
// asked, so that a comment keeps its layout.
void append_html(std::string &out, const std::string &text, int32_t first, int32_t last,
                 bool fixed_blanks) {
    if (last > static_cast<int32_t>(text.size())) last = static_cast<int32_t>(text.size());
    for (int32_t column = first; column <= last; ++column) {
        char c = text[static_cast<size_t>(column - 1)];
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case ' ':
            out += fixed_blanks ? "&nbsp;" : " ";
            break;
        case 0: // a byte HTML cannot carry
            break;
        default:
            out += c;
        }
    }
}

const char *const html_header[] = {
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\">",
    "<HTML>",
    "  <HEAD>",
    "    <TITLE>%s</TITLE>",
    "    <STYLE type=\"text/css\">",
    "        p {FONT-SIZE: 10; font-family: \"Lucida Console\", Arial, Tahoma, Verdana;}",
    "        .T_reserved {COLOR: #CB0000}",
    "        .T_string {COLOR: #0000CD}",
    "        .T_comment {COLOR: #006400}",
    "        FONT {font-family:\"Lucida Console\", Arial, Tahoma, Verdana;}",
    "        .T_reserved {COLOR: #CB0000}",
    "        .T_string {COLOR: #0000CD}",
    "        .T_comment {COLOR: #006400}",
    "    </STYLE>",
    "  </HEAD>",
    "  <BODY><FONT size=\"2\" face=\"Lucida Console\">",
};

} // namespace

// ---- qedittoken ---------------------------------------------------------------------------

qedittoken::qedittoken() {
    set_word_chars();
    set_spaces();
    set_quote('\'');
    set_quote('"');
    set_block_comment("{}");
    set_block_comment("/**/");
    set_line_comment("!");
    classes[static_cast<unsigned char>('\n')] = class_single;
}

void qedittoken::load(const QString &paragraph) {
    traced trace("qedittoken::load");
    ++loads;
    // Refilled in place: a keystroke colours a paragraph, and most of them fit the buffer
    // the previous one left.
    text.resize(static_cast<size_t>(paragraph.size()));
    const QChar *from = paragraph.constData();
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = from[i].unicode();
        text[i] = c < 256 ? static_cast<char>(c) : '?';
    }
    position = 0;
}

// ---- ColorSyntax --------------------------------------------------------------------------

ColorSyntax::ColorSyntax(QTextDocument *document, const ColorSet &colors)
    : QSyntaxHighlighter(document), colors_(colors) {
    make_formats();
}

ColorSyntax::ColorSyntax(QTextDocument *document)
    : QSyntaxHighlighter(document),
      colors_(QColor(0, 0, 0), QColor(255, 0, 0), QColor(0, 0, 255), QColor(0, 128, 0)) {
    make_formats();
}

void ColorSyntax::make_formats() {
    formats_[plain].setForeground(colors_.normal);
    formats_[reserved].setForeground(colors_.reserved);
    formats_[string].setForeground(colors_.string);
    formats_[comment].setForeground(colors_.comment);
}

void ColorSyntax::set_keywords(const char (*names)[41], int32_t last_index) {
    keywords_.clear();
    longest_keyword_ = 0;
    if (!names) return;
    int32_t first = 0;
    while (first <= last_index && !is_letter(names[first][0]))
        ++first;
    for (int32_t s = first; s <= last_index; ++s) {
        if (!is_letter(names[s][0])) continue;
        std::string name(names[s], strnlen(names[s], 41));
        for (char &c : name)
            c = upper(c);
        longest_keyword_ = std::max(longest_keyword_, name.size());
        keywords_.insert(std::move(name));
    }
}

bool ColorSyntax::iskeyword(std::string_view word) const {
    char folded[64];
    if (word.empty() || word.size() > longest_keyword_ || word.size() > sizeof folded) return false;
    for (size_t i = 0; i < word.size(); ++i)
        folded[i] = upper(word[i]);
    return keywords_.find(std::string_view(folded, word.size())) != keywords_.end();
}

void ColorSyntax::resetscan() {
    token_.loads = 0;
    token_.position = 0;
}

int32_t ColorSyntax::scan(const QString &paragraph, int32_t previous_state,
                          std::vector<span> &tokens) {
    tokens.clear();
    // The first paragraph has no predecessor, and the toolkit's mark for that is negative.
    token_.restore_state(previous_state < 0 ? 0 : previous_state);
    token_.load(paragraph);
    // At least one token, also for an empty paragraph: it carries an open comment through.
    do {
        int32_t kind = token_.next();
        span token{token_.start_column, token_.end_column, plain};
        switch (kind) {
        case btoken::kind_end:
            // A byte 0 inside a block comment ends the comment's token there, the comment
            // still open: what it read up to the byte is comment all the same.
            if (token_.comment_depth > 0)
                token.klass = comment;
            else
                token.first = token.last + 1;
            break;
        case btoken::kind_word:
            if (iskeyword(std::string_view(token_.token_text.text ? token_.token_text.text : "",
                                           token_.token_text.length)))
                token.klass = reserved;
            break;
        case btoken::kind_string:
            token.klass = string;
            break;
        case btoken::kind_comment:
            token.klass = comment;
            break;
        default:
            break;
        }
        tokens.push_back(token);
    } while (token_.more());
    return token_.save_state();
}

void ColorSyntax::highlightBlock(const QString &text) {
    int32_t state = scan(text, previousBlockState(), spans_);
    for (const span &token : spans_)
        if (token.last >= token.first)
            setFormat(token.first - 1, token.last - token.first + 1, formats_[token.klass]);
    setCurrentBlockState(state);
}

bool ColorSyntax::write_html(const QString &path, const QString &title) {
    std::string out;
    QByteArray name = title.toLatin1();
    char line[512];
    for (const char *header : html_header) {
        snprintf(line, sizeof line, header, name.constData());
        out += line;
        out += '\n';
    }
    // A pass of its own over the paragraphs in order, chaining the comment state as the
    // colouring does: the toolkit colours lazily and again after edits, so the copy cannot
    // ride along with it.
    std::vector<span> tokens;
    int32_t state = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        state = scan(block.text(), state, tokens);
        const std::string &text = token_.text;
        int32_t previous_end = 0;
        for (const span &token : tokens) {
            // The skipped blanks; a byte 0 among them is dropped as everywhere else.
            for (int32_t column = previous_end + 1; column < token.first; ++column)
                if (column > static_cast<int32_t>(text.size()) ||
                    text[static_cast<size_t>(column - 1)] != 0)
                    out += "&nbsp;";
            previous_end = token.last;
            int32_t last = std::min(token.last, static_cast<int32_t>(text.size()));
            if (last < token.first) continue;
            switch (token.klass) {
            case reserved:
                out += "<font class=\"T_reserved\">";
                append_html(out, text, token.first, last, false);
                out += "</font>";
                break;
            case string:
                out += "<font class=\"T_string\">";
                append_html(out, text, token.first, last, false);
                out += "</font>";
                break;
            case comment:
                out += "<font class=\"T_comment\">";
                append_html(out, text, token.first, last, true);
                out += "</font>";
                break;
            default:
                append_html(out, text, token.first, last, false);
            }
        }
        out += "<br>\n";
    }
    out += "</FONT></BODY>\n</HTML>\n";

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(out.data(), static_cast<qint64>(out.size())) !=
            static_cast<qint64>(out.size()) ||
        !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
