// Reading a page source: lines, quoted texts, here-documents, includes and
// braces, into the page's blocks.
#include <cctype>
#include <cstring>
#include <fstream>
#include <iostream>

#include "console/formc/formc.h"
#include "dorvel_version.h"

namespace formc {

// The position in the list is the code that goes into the block, so the order must not change. The
// reader searches the list for a name and the dump indexes it with the code.
const char *const attr_names[FORM_ATTRS] = {"input",  "error", "password", "output",
                                            "hidden", "none",  "default",  "em",
                                            "strong", "big",   "click"};
const char *const state_names[3] = {"enabled", "disabled", "hidden"};

namespace {

using B = FORM_BLOCK;

// One bit for each block type, so that a row of the key table can name several types at once.
constexpr unsigned TEXTUAL = type_bit(FORM_TEXTUAL), NUMERIC = type_bit(FORM_NUMERIC),
                   DATE = type_bit(FORM_DATE), TIME = type_bit(FORM_TIME),
                   TEXTBOX = type_bit(FORM_TEXTBOX), BOOLEAN = type_bit(FORM_BOOLEAN),
                   SELECT = type_bit(FORM_SELECT), RADIO = type_bit(FORM_RADIO),
                   RLABEL = type_bit(FORM_RLABEL), ACTION = type_bit(FORM_ACTION),
                   FILE_ = type_bit(FORM_FILE);
constexpr unsigned FIELDS =
    TEXTUAL | NUMERIC | DATE | TIME | TEXTBOX | BOOLEAN | SELECT | RADIO | FILE_;

// Keywords of the lines that make one block, by type; the actions' by kind.
struct Keyword {
    const char *word;
    int type, kind;
};
// Used in both directions: read_line goes from the word to type and kind, keyword_of from type and
// kind back to the word.
constexpr Keyword block_keywords[] = {{"textual", FORM_TEXTUAL, 0},
                                      {"numeric", FORM_NUMERIC, 0},
                                      {"date", FORM_DATE, 0},
                                      {"time", FORM_TIME, 0},
                                      {"textbox", FORM_TEXTBOX, 0},
                                      {"boolean", FORM_BOOLEAN, 0},
                                      {"select", FORM_SELECT, 0},
                                      {"radio", FORM_RADIO, 0},
                                      {"file", FORM_FILE, 0},
                                      {"rlabel", FORM_RLABEL, 0},
                                      {"button", FORM_ACTION, FORM_BUTTON},
                                      {"link", FORM_ACTION, FORM_LINK},
                                      {"image", FORM_ACTION, FORM_IMAGE}};

// A word of a line: a bare word or a quoted text, or key=value.
struct Token {
    std::string key; // empty when the token has no "="
    // For key=value this is the part after the equals sign, which may be empty.
    std::string text;
    // Tells a quoted text from the same characters written bare: a quoted brace does not open or
    // close a scope.
    bool quoted = false;
};

bool is_identifier(const std::string &text) {
    // The cast is needed because the ctype functions are undefined for negative values, which a
    // plain char above 127 may have.
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// The literal HTML with every "@VERSION@" replaced by the product's version,
// so that a page says the version the program says.
std::string with_version(std::string text) {
    static const std::string mark = "@VERSION@";
    // The search goes on after the inserted version, so the inserted text is not itself searched
    // for the mark.
    for (size_t at = 0; (at = text.find(mark, at)) != std::string::npos;
         at += strlen(DORVEL_VERSION))
        text.replace(at, mark.size(), DORVEL_VERSION);
    return text;
}

// Gives 0 to 15, or -1 for any other character; upper and lower case count the same.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Reads one page, its includes among it, in a single pass. read_file hands line after line to
// read_line, which passes each to the method for its keyword, and blocks are appended through add.
// The open scopes and the text joining are shared by all the files read, as if the includes were
// written in place.
class Reader {
  public:
    explicit Reader(Page &page) : page_(page) {}

    bool read_top(const std::string &path) {
        if (!read_file(path, Place{path, 0})) return false;
        // Checked once, after the last line of the page, so a scope opened in an included file may
        // be closed in the file that includes it.
        if (!open_.empty()) {
            const Block &block = page_.blocks[open_.back()];
            return fail(block.at, std::string("the scope of this ") + form_type_name(block.b.type) +
                                      " runs past the end of the page: its } is missing");
        }
        return true;
    }

  private:
    Page &page_;
    // Indexes and not pointers, because the block vector moves its elements when it grows.
    std::vector<size_t> open_; // the scope blocks whose "}" is still to come
    // Set by add_text and cleared by add and close, so text joins only when neither another block
    // nor a closing brace came between.
    bool merge_ = false;       // the last block is text that the next text joins
    int depth_ = 0;            // includes being read

    bool read_file(const std::string &path, const Place &from) {
        // Stops a file that includes itself. The page counts as the first of the 16. A failure
        // leaves the count as it is, since reading ends there.
        if (++depth_ > 16) return fail(from, "includes nest deeper than 16 files");
        std::ifstream in(path, std::ios::binary);
        if (!in) return fail(from, "cannot read " + path);
        // The whole file is held as lines because a here-document has to read ahead of the current
        // one.
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            // The file is opened in binary, so the carriage return of a CR LF line end is removed
            // here and both kinds of line end read alike.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        // read_line receives index itself and may advance it, so the loop goes on after the end of
        // a here-document.
        for (size_t index = 0; index < lines.size(); index++) {
            const Place at{path, static_cast<int>(index) + 1};
            if (!read_line(at, lines, index)) return false;
        }
        depth_--;
        return true;
    }

    // One line; a here-document moves `index` past its last line.
    bool read_line(const Place &at, const std::vector<std::string> &lines, size_t &index) {
        std::vector<Token> tokens;
        if (!tokenize(at, lines[index], tokens)) return false;
        // A key=value token can have an empty text; reading its character 0 is still defined for
        // std::string and gives a zero character.
        if (tokens.empty() || (!tokens[0].quoted && tokens[0].text[0] == '#')) return true;
        const Token &first = tokens[0];
        if (first.quoted || !first.key.empty()) return fail(at, "a line begins with a keyword");
        const std::string &word = first.text;
        if (word == "}") return close(at, tokens);
        if (word == "html") return html(at, tokens, lines, index);
        if (word == "include") return include(at, tokens);
        if (word == "events") return events(at, tokens);
        if (word == "keys") return keys_line(at, tokens);
        if (word == "if") return scope(at, tokens, FORM_IF);
        if (word == "unless") return scope(at, tokens, FORM_UNLESS);
        if (word == "repeat") return scope(at, tokens, FORM_REPEAT);
        // The remaining keywords make one block each and differ only in their table row.
        for (const Keyword &keyword : block_keywords)
            if (word == keyword.word) return block(at, tokens, keyword);
        return fail(at, "unknown keyword " + word);
    }

    // Splits a line at blanks and tabs. The line textual city size=20 value="New York" gives four
    // tokens: two bare words, the key size with the text 20, and the key value with a quoted text.
    bool tokenize(const Place &at, const std::string &line, std::vector<Token> &tokens) {
        size_t i = 0;
        while (true) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
            // The one way out with success: the line is used up, perhaps with no token at all.
            if (i == line.size()) return true;
            Token token;
            if (line[i] != '"') {
                const size_t start = i;
                while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '=' &&
                       line[i] != '"')
                    i++;
                token.text = line.substr(start, i - start);
                if (i < line.size() && line[i] == '=') {
                    token.key = token.text;
                    token.text.clear();
                    if (token.key.empty()) return fail(at, "\"=\" without a key before it");
                    i++;
                    // An unquoted value runs to the next blank, so it may contain further equals
                    // signs: text=a=b has the key text and the value a=b. With a quote after the
                    // equals sign, control falls through to the quoted reading below and the key
                    // is kept.
                    if (i == line.size() || line[i] != '"') {
                        const size_t value = i;
                        while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
                        token.text = line.substr(value, i - value);
                        tokens.push_back(token);
                        continue;
                    }
                } else {
                    if (i < line.size() && line[i] == '"')
                        return fail(at, "a quote inside the word " + token.text);
                    tokens.push_back(token);
                    continue;
                }
            }
            // Here line[i] is the opening quote, either at the start of the token or straight
            // after an equals sign.
            if (!quoted(at, line, i, token.text)) return false;
            token.quoted = true;
            tokens.push_back(token);
        }
    }

    // The quoted text that begins at line[i], escapes read; i moves past it.
    static bool quoted(const Place &at, const std::string &line, size_t &i, std::string &text) {
        for (i++; i < line.size() && line[i] != '"'; i++) {
            if (line[i] != '\\') {
                text += line[i];
                continue;
            }
            // A backslash as the last character has nothing to escape; leaving the loop here ends
            // in the message about the closing quote.
            if (++i == line.size()) break;
            switch (line[i]) {
            case 'n':
                text += '\n';
                break;
            case 't':
                text += '\t';
                break;
            case 'r':
                text += '\r';
                break;
            case '\\':
            case '"':
                text += line[i];
                break;
            case 'x': {
                // The bounds are tested before each digit is read, and a missing digit counts as a
                // bad one. In \x41 the digits 4 and 1 give 4 * 16 + 1 = 65, the letter A. The
                // value 00 is refused because the blocks' texts end at a zero byte.
                const int high = i + 1 < line.size() ? hex_digit(line[i + 1]) : -1;
                const int low = i + 2 < line.size() ? hex_digit(line[i + 2]) : -1;
                if (high < 0 || low < 0 || (high == 0 && low == 0))
                    return fail(at, "\\x takes two hexadecimal digits, not 00");
                text += static_cast<char>(high * 16 + low);
                // Leaves i on the second digit; the loop's own step moves past it.
                i += 2;
                break;
            }
            default:
                return fail(at, std::string("unknown escape \\") + line[i]);
            }
        }
        // A quoted text must end on its own line; a line break inside it is written \n.
        if (i >= line.size()) return fail(at, "a quoted text has no closing quote");
        i++;
        return true;
    }

    // Appends an empty block and returns it. The reference holds only until the next block is
    // added, because the vector may move its elements.
    Block &add(const Place &at, int type) {
        Block &block = page_.blocks.emplace_back();
        block.at = at;
        block.b.type = type;
        // Fields and actions occur once unless x= or, for fields, a repeat says otherwise. Other
        // blocks start at 0, and a repeat then receives its row count from scope.
        block.b.occurs = form_is_field(type) || type == FORM_ACTION ? 1 : 0;
        const FORM_LAYOUT layout = form_layout(type);
        // The texts of the layout point to an empty string from the start, so encode_block can
        // take their length without a test for null.
        for (int i = 0; i < layout.text_count; i++) block.b.*layout.texts[i] = page_.keep("");
        merge_ = false;
        return block;
    }

    // Text joins the text block before it while the block can hold it.
    void add_text(const Place &at, const std::string &text) {
        // An empty text makes no block and leaves the joining as it was.
        if (text.empty()) return;
        // The type byte counts towards the block's 65535 bytes, which leaves 65534 for text. To
        // 65000 bytes another 534 are joined, while 535 begin a new block. A single text is not
        // split; one that is too long by itself is refused by encode_block.
        if (merge_ && page_.blocks.back().html.size() + text.size() >= FORM_STREAM_MAX)
            merge_ = false;
        if (!merge_) add(at, FORM_PLAIN);
        page_.blocks.back().html += text;
        // Must come after the call of add, which clears the flag.
        merge_ = true;
    }

    bool html(const Place &at, const std::vector<Token> &tokens,
              const std::vector<std::string> &lines, size_t &index) {
        if (tokens.size() != 2 || !tokens[1].key.empty())
            return fail(at, "html takes one quoted text or <<END");
        if (tokens[1].quoted) {
            add_text(at, with_version(tokens[1].text));
            return true;
        }
        const std::string &word = tokens[1].text;
        // Fewer than three characters means that no end word follows the two angle brackets.
        if (word.size() < 3 || word.compare(0, 2, "<<") != 0)
            return fail(at, "html takes one quoted text or <<END");
        const std::string end = word.substr(2);
        std::string text;
        for (size_t line = index + 1; line < lines.size(); line++) {
            // The end word must be the whole line, with no blanks around it. Lines before it are
            // taken as they are, so a # or a brace among them has no special meaning.
            if (lines[line] == end) {
                add_text(at, with_version(text));
                // Leaves index on the end line; the loop in read_file then steps past it.
                index = line;
                return true;
            }
            text += lines[line] + '\n';
        }
        return fail(at, "the here-document has no line " + end);
    }

    bool include(const Place &at, const std::vector<Token> &tokens) {
        if (tokens.size() != 2 || !tokens[1].quoted)
            return fail(at, "include takes one quoted file name");
        std::string path = tokens[1].text;
        // A relative name is looked up from the directory of the including file, not from the
        // working directory. In pages/a.form the name parts/b.form becomes pages/parts/b.form, and
        // includes in that file start from pages/parts/.
        const size_t slash = at.file.rfind('/');
        if (path[0] != '/' && slash != std::string::npos)
            path = at.file.substr(0, slash + 1) + path;
        return read_file(path, at);
    }

    bool events(const Place &at, const std::vector<Token> &tokens) {
        if (tokens.size() != 3 || !tokens[1].quoted || tokens[2].quoted || !tokens[2].key.empty())
            return fail(at, "events takes a quoted header and the events' namespace");
        // One events line serves the page and its includes together.
        if (!page_.events_header.empty()) return fail(at, "a second events line");
        page_.events_header = tokens[1].text;
        page_.events_scope = tokens[2].text;
        return true;
    }

    bool keys_line(const Place &at, const std::vector<Token> &tokens) {
        if (tokens.size() != 2 || tokens[1].quoted || !tokens[1].key.empty() ||
            !is_identifier(tokens[1].text))
            return fail(at, "keys takes the name of the field-to-key table");
        page_.keys_name = tokens[1].text;
        return true;
    }

    bool scope(const Place &at, const std::vector<Token> &tokens, int type) {
        // The opening brace is a token of its own and needs a blank before it: if city { has three
        // tokens and repeat city x=5 { has four.
        const size_t words = type == FORM_REPEAT ? 4 : 3;
        const bool shaped = tokens.size() == words && tokens[1].key.empty() && !tokens[1].quoted &&
                            tokens.back().text == "{" && tokens.back().key.empty() &&
                            (type != FORM_REPEAT || tokens[2].key == "x");
        if (!shaped)
            return fail(at, type == FORM_REPEAT
                                ? "write repeat <field> x=<rows> {"
                                : std::string("write ") + form_type_name(type) + " <field> {");
        Block &block = add(at, type);
        // Only the name is kept here. The compiler looks up the number, when fields further down
        // are known as well.
        block.target = tokens[1].text;
        if (type == FORM_REPEAT && !number(at, tokens[2], 1, 255, block.b.occurs)) return false;
        // The scope's length stays 0 until close fills it in.
        open_.push_back(page_.blocks.size() - 1);
        return true;
    }

    bool close(const Place &at, const std::vector<Token> &tokens) {
        if (tokens.size() != 1) return fail(at, "} stands alone on its line");
        if (open_.empty()) return fail(at, "} closes no if, unless or repeat");
        Block &block = page_.blocks[open_.back()];
        // Counts the blocks added since the scope block, nested scopes and their contents
        // included. For a scope block at index 3 and a page of 8 blocks by now, it is 8 - 1 - 3 =
        // 4.
        block.b.scope = static_cast<int>(page_.blocks.size() - 1 - open_.back());
        block.close_line = at.line;
        open_.pop_back();
        // Without this, text after the brace would join a text block inside the scope and become
        // part of it.
        merge_ = false;
        return true;
    }

    // Reads the value of a key=value token within low to high. On failure out keeps its old value
    // and the message names the key.
    static bool number(const Place &at, const Token &token, int low, int high, int &out,
                       const char *const *names = nullptr) {
        // A name stands for its position in the list, so attr=error and attr=1 both give 1. A
        // value that is no name is then tried as a number.
        if (names)
            for (int i = low; i <= high; i++)
                if (token.text == names[i]) {
                    out = i;
                    return true;
                }
        // An empty or quoted value starts out negative and so misses the lower bounds, which are 0
        // or 1 in the calls here: x=5 gives 5, while x="5" gives -5 and is refused.
        long value = token.text.empty() || token.quoted ? -1 : 0;
        for (char c : token.text)
            value = std::isdigit(static_cast<unsigned char>(c)) && value <= high
                        ? value * 10 + (c - '0')
                        : -1;
        if (value < low || value > high)
            return fail(at, token.key + "=" + token.text + " is not " +
                                (names ? "a name or " : "") + "a number from " +
                                std::to_string(low) + " to " + std::to_string(high));
        out = static_cast<int>(value);
        return true;
    }

    // Makes one block from a line: the keyword's row gives type and kind, the second token the
    // name, and the tokens after it are looked up in the key table. When a key is written twice
    // the later value wins, except for a select's option=, which adds another option.
    bool block(const Place &at, const std::vector<Token> &tokens, const Keyword &keyword) {
        if (tokens.size() < 2 || !tokens[1].key.empty() || !is_identifier(tokens[1].text))
            return fail(at, std::string(keyword.word) + " takes a name first");
        Block &block = add(at, keyword.type);
        block.b.kind = keyword.kind;
        // An rlabel has no name of its own: the word after the keyword is the radio it belongs to,
        // which the compiler looks up.
        if (keyword.type == FORM_RLABEL)
            block.target = tokens[1].text;
        else
            block.b.name = page_.keep(tokens[1].text);
        for (size_t i = 2; i < tokens.size(); i++) {
            const Token &token = tokens[i];
            const Key *key = nullptr;
            // The type has to match as well as the name, because some names stand in the table
            // twice: option= is a number for an rlabel and a text for a select, and label= differs
            // between actions and fields. A bare word has an empty key and so matches no row.
            for (int k = 0; k < key_count && !key; k++)
                if (token.key == keys[k].name && (keys[k].types & type_bit(keyword.type)))
                    key = &keys[k];
            if (!key)
                return fail(at, std::string(keyword.word) + " takes no " +
                                    (token.key.empty() ? "word " + token.text : token.key + "="));
            if (key->number) {
                if (!number(at, token, key->low, key->high, block.b.*key->number, key->names))
                    return false;
                // Tells check_field to leave the written count in place and not to take that of
                // the repeat around the field.
                if (key->number == &B::occurs) block.occurs_given = true;
            } else if (key->text)
                block.b.*key->text = page_.keep(token.text);
            else if (key->side)
                block.*key->side = token.text;
            else
                block.options.push_back(token.text);
        }
        return true;
    }
};

} // namespace

// A row sets one of number, text or side; the row with none of them is the select's option=. The
// bounds and names matter only for numbers. The reader finds its keys here and print_keys prints
// in this order, so a key added here is both read and printed.
const Key keys[] = {
    {"alias", FIELDS, nullptr, nullptr, &Block::alias, 0, 0, nullptr},
    {"attr", FIELDS, &B::attr, nullptr, nullptr, 0, FORM_ATTRS - 1, attr_names},
    {"x", FIELDS | ACTION, &B::occurs, nullptr, nullptr, 1, 255, nullptr},
    {"size", TEXTUAL | NUMERIC | DATE | TIME | FILE_, &B::size, nullptr, nullptr, 0, 65535,
     nullptr},
    {"lines", SELECT, &B::lines, nullptr, nullptr, 0, 255, nullptr},
    {"rows", TEXTBOX, &B::rows, nullptr, nullptr, 0, 255, nullptr},
    {"cols", TEXTBOX, &B::cols, nullptr, nullptr, 0, 255, nullptr},
    {"max", TEXTUAL | NUMERIC | TEXTBOX | FILE_, &B::max, nullptr, nullptr, 1, 65535, nullptr},
    {"upper", TEXTUAL | TEXTBOX, &B::options, nullptr, nullptr, 0, FORM_UPPER, nullptr},
    {"decimals", NUMERIC, &B::decimals, nullptr, nullptr, 0, 255, nullptr},
    {"sign", NUMERIC, &B::sign, nullptr, nullptr, 0, 5, nullptr},
    {"point", NUMERIC, &B::point, nullptr, nullptr, 0, 2, nullptr},
    {"fill", NUMERIC, &B::fill, nullptr, nullptr, 0, 2, nullptr},
    {"blank", NUMERIC, &B::blank, nullptr, nullptr, 0, 1, nullptr},
    {"comma", NUMERIC, &B::comma, nullptr, nullptr, 0, 1, nullptr},
    {"show", DATE, &B::show, nullptr, nullptr, 0, 2, nullptr},
    {"format", DATE, &B::format, nullptr, nullptr, 0, 3, nullptr},
    {"year", DATE, &B::year, nullptr, nullptr, 0, 1, nullptr},
    {"month", DATE, &B::month, nullptr, nullptr, 0, 3, nullptr},
    {"day", DATE, &B::day, nullptr, nullptr, 0, 1, nullptr},
    {"picture", DATE | TIME, nullptr, &B::picture, nullptr, 0, 0, nullptr},
    {"detail", RADIO, &B::detail, nullptr, nullptr, 0, 1, nullptr},
    {"column", RADIO, &B::column, nullptr, nullptr, 0, 1, nullptr},
    {"true", BOOLEAN, nullptr, &B::yes, nullptr, 0, 0, nullptr},
    {"false", BOOLEAN, nullptr, &B::no, nullptr, 0, 0, nullptr},
    {"option", RLABEL, &B::option, nullptr, nullptr, 1, 255, nullptr},
    {"text", RLABEL, nullptr, &B::label, nullptr, 0, 0, nullptr},
    {"first", SELECT, nullptr, &B::first, nullptr, 0, 0, nullptr},
    {"option", SELECT, nullptr, nullptr, nullptr, 0, 0, nullptr}, // one per option
    {"event", ACTION, nullptr, nullptr, &Block::event, 0, 0, nullptr},
    {"state", ACTION, &B::state, nullptr, nullptr, 0, 2, state_names},
    {"height", ACTION, &B::height, nullptr, nullptr, 0, 65535, nullptr},
    {"width", ACTION, &B::width, nullptr, nullptr, 0, 65535, nullptr},
    {"label", ACTION, nullptr, &B::label, nullptr, 0, 0, nullptr},
    {"rollover", ACTION, nullptr, &B::rollover, nullptr, 0, 0, nullptr},
    {"confirm", ACTION, nullptr, &B::confirm, nullptr, 0, 0, nullptr},
    {"value", FIELDS, nullptr, &B::value, nullptr, 0, 0, nullptr},
    {"key", FIELDS, nullptr, nullptr, &Block::key, 0, 0, nullptr},
    {"label", FIELDS, nullptr, nullptr, &Block::label, 0, 0, nullptr},
    {"keyrow", FIELDS, nullptr, nullptr, &Block::key_row, 0, 0, nullptr},
};
// The header declares the array without a size, so other sources can learn its length only from
// this constant.
const int key_count = static_cast<int>(std::size(keys));

// The three kinds of action share one block type, so the kind is compared for them alone. Types
// without a row, such as the scopes, get the name from form_type_name.
const char *keyword_of(const FORM_BLOCK &b) {
    for (const Keyword &keyword : block_keywords)
        if (keyword.type == b.type && (b.type != FORM_ACTION || keyword.kind == b.kind))
            return keyword.word;
    return form_type_name(b.type);
}

bool fail(const Place &at, const std::string &message) {
    std::cerr << at.file << ':' << at.line << ": " << message << '\n';
    return false;
}

std::string page_name(const std::string &path) {
    const size_t slash = path.rfind('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string extension = ".form";
    // A file called just .form has no name left and is refused, as is a longer one with another
    // ending. The path pages/dvadm01.form gives dvadm01, while a-b.form gives an empty name
    // because of the hyphen.
    if (name.size() <= extension.size() ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return "";
    name.resize(name.size() - extension.size());
    return is_identifier(name) ? name : "";
}

bool read_page(const std::string &path, Page &page) {
    page.name = page_name(path);
    // The name is checked before the file is opened, so a badly named file is refused whether or
    // not it exists.
    if (page.name.empty()) return fail(Place{path, 0}, "a page source is named <identifier>.form");
    return Reader(page).read_top(path);
}

} // namespace formc
