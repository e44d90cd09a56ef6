// A request context on its own configuration table in a fresh working
// directory, for the tests of library parts that act on one request.
#pragma once

#include <string>
#include <vector>

#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_ctx.h"
#include "server/krnhttpl_file.h"
#include "tests/testkit.h"
#include "utl/utlsymb.h"

namespace testkit {

class ContextTest : public TempDirTest {
  protected:
    explicit ContextTest(const char *prefix) : TempDirTest(prefix, true) {}
    void SetUp() override {
        // Built-in defaults outside the memory balance, gone again afterwards.
        built_defaults_ = defaults == nullptr;
        if (built_defaults_) load_defaults_table();
        // Relative names below a new working directory: nothing a test that
        // served requests before left in the file cache may answer them.
        http_file_cache_clear();
        TempDirTest::SetUp();
        table = sym_create_table_("context_fixture", __LINE__);
        context.config = table;
        http_init_context(&context);
    }
    void TearDown() override {
        http_free_context(&context);
        sym_delete_table(table);
        TempDirTest::TearDown();
        if (built_defaults_) {
            sym_delete_table(defaults);
            defaults = nullptr;
        }
    }
    void set(const char *key, const char *value) {
        sym_assume_symbol_(table, key, value, "context_fixture", __LINE__);
    }
    // Clears the context between requests, as the agent does.
    void next_request() {
        http_free_context(&context);
        http_init_context(&context);
    }
    // Parses a copy of the text and the body after it, as the agent's
    // buffer would hold them, into the context as it stands.
    Bool parse_as_is(const std::string &text, const std::string &body = "") {
        input.assign(text.begin(), text.end());
        input.insert(input.end(), body.begin(), body.end());
        input.push_back('\0');
        return http_parse_request(&context, input.data());
    }
    // Starts a new request and parses it; content_length is the body's, as
    // the agent sets it.
    Bool parse(const std::string &text, const std::string &body = "") {
        next_request();
        context.content_length = static_cast<int32_t>(body.size());
        return parse_as_is(text, body);
    }

    CONFIG_TABLE *table = nullptr;
    HTTP_CONTEXT context{};
    std::vector<char> input;

  private:
    bool built_defaults_ = false;
};

} // namespace testkit
