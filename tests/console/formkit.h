// Helpers the form library's tests share: an instance with the console's
// symbols and a page buffer, and definitions made by hand.
#pragma once

#include <cstdlib>
#include <functional>
#include <regex>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/formio.h"
#include "tests/testkit.h"

namespace formkit {

// A case of a rendering table: it sets the page up, and the page then
// holds the text.
struct Shows {
    const char *what;
    std::function<void(FORM_INSTANCE *)> set;
    const char *text;
};

// An instance of a test page, the symbols the console gives every page, and
// a buffer as large as the console's.
class FormTest : public testkit::MemoryTest {
  protected:
    void SetUp() override {
        MemoryTest::SetUp();
        symbols = sym_create_table();
        ASSERT_NE(symbols, nullptr);
        const char *const pairs[][2] = {
            {"uri", "/admin/x1"},   {"proto", "http://"},   {"host", "127.0.0.1:8080"},
            {"config", "defaults"}, {"date", "2024/05/15"}, {"time", "10:20:30"},
            {"product", "Dorvel"},
        };
        for (const auto &pair : pairs) sym_assume_symbol(symbols, pair[0], pair[1]);
        page.assign(16000, '\0');
        buffer = FORM_BUFFER{static_cast<uint32_t>(page.size()), 0, page.data(), 0};
    }
    void TearDown() override {
        form_term(form);
        sym_delete_table(symbols);
        MemoryTest::TearDown();
    }

    // A new instance of the page, made current.
    void use(const FORM_DEFINITION *definition) {
        form_term(form);
        form = form_init(definition, 1);
        ASSERT_NE(form, nullptr);
    }

    std::string render() {
        const uint32_t length = form_put(form, &buffer, symbols);
        EXPECT_EQ(length, buffer.length);
        EXPECT_EQ(strlen(buffer.data), length);
        return std::string(buffer.data, length);
    }

    // The page rendered is the golden file's text.
    void expect_golden(const std::string &name) {
        const std::string html = render();
        EXPECT_EQ(html, testkit::read_golden(name));
    }

    // Each case on a new instance of the page.
    void expect_each_shows(const FORM_DEFINITION *definition, const std::vector<Shows> &cases) {
        for (const Shows &c : cases) {
            SCOPED_TRACE(c.what);
            use(definition);
            c.set(form);
            const std::string html = render();
            EXPECT_NE(html.find(c.text), std::string::npos) << html;
        }
    }

    std::string symbol(const char *name) { return sym_get_value(symbols, name, "(none)"); }

    static constexpr const char *module_name = "formkit";
    FORM_INSTANCE *form = nullptr;
    SYMBOL_TABLE *symbols = nullptr;
    std::vector<char> page;
    FORM_BUFFER buffer{};
};

// What form_dump printed for a new instance of the definition, each block's
// address as "ADDR".
inline std::string dumped(const FORM_DEFINITION *definition) {
    FORM_INSTANCE *form = form_init(definition, 1);
    EXPECT_NE(form, nullptr);
    testing::internal::CaptureStdout();
    form_dump(form);
    const std::string text = testing::internal::GetCapturedStdout();
    form_term(form);
    return std::regex_replace(text, std::regex("^0x[0-9a-f]+ ", std::regex::multiline), "ADDR ");
}

// A definition of plain and compressed blocks, made byte by byte.
class HandMade {
  public:
    // A plain block; its offset.
    int plain(const std::string &text) {
        return add(0, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // A compressed block of kind 0 (all of the plain block at `offset`) or
    // kind 1 (its first `count` bytes).
    int compressed(int offset, int kind, int count = 0) {
        std::vector<uint8_t> body = {static_cast<uint8_t>(kind), static_cast<uint8_t>(offset >> 8),
                                     static_cast<uint8_t>(offset)};
        if (kind == 1)
            body.insert(body.end(),
                        {static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)});
        return add(1, body);
    }
    // A block of any type with the body given; its offset.
    int block(int type, const std::vector<uint8_t> &body) { return add(type, body); }
    const FORM_DEFINITION *definition() {
        definition_ = FORM_DEFINITION{bytes_.data(), &closing_, blocks_, 0, 0, 0, "hand"};
        return &definition_;
    }

  private:
    int add(int type, const std::vector<uint8_t> &body) {
        const int offset = static_cast<int>(bytes_.size());
        const size_t length = body.size() + 1;
        bytes_.push_back(static_cast<uint8_t>(length >> 8));
        bytes_.push_back(static_cast<uint8_t>(length));
        bytes_.push_back(static_cast<uint8_t>(type));
        bytes_.insert(bytes_.end(), body.begin(), body.end());
        blocks_++;
        return offset;
    }
    std::vector<uint8_t> bytes_;
    int blocks_ = 0;
    FORM_FIELD closing_{0, 0, 0};
    FORM_DEFINITION definition_{};
};

} // namespace formkit
