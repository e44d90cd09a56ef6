/*
 * Keeps the macros and functions a script defines and starts and ends their calls. A definition
 * records its parameter list and its line under its name, and the body is skipped. A call opens a
 * scope whose item holds the arguments as attributes, moves back to the recorded line and pushes a
 * control, which the end of the body pops together with the scope. Both sorts share one table and
 * one path and differ only in their kind.
 */
#include "ztl/zgmacro.h"

#include "utl/utlmem.h"
#include "utl/utlsymb.h"
#include "ztl/zgctrl.h"
#include "ztl/zgeval.h"
#include "ztl/zgfunc.h"
#include "ztl/zgpars.h"
#include "ztl/zgsrc.h"

static const char module_name[] = "zgmacro";

namespace {

// These values are written straight into template_mode, so they must stay 0 for script mode and 1
// for template mode.
enum { KIND_FUNCTION = 0, KIND_MACRO = 1 };

int store_definition(int32_t kind) {
    SCRIPT_NODE *definition = zg_run.script_root;
    if (evaluate_script(definition->op1)) return -1;
    const char *name = string_result(definition->op1);
    if (name == NULL) return -1;
    // A name that is already defined keeps its symbol and has its record overwritten, so the
    // latest definition wins, even if a function replaces a macro.
    SYMBOL *symbol = sym_lookup_symbol(zg_run.macros, name);
    const bool created = symbol == NULL;
    if (created && (symbol = sym_create_symbol(zg_run.macros, name, NULL)) == NULL)
        return zg_no_memory();
    if (symbol->data == NULL && (symbol->data = mem_alloc(sizeof(MACRO_DEFINITION))) == NULL) {
        // Only a symbol made just now is removed, so that the table does not keep a new name
        // without a definition.
        if (created) sym_delete_symbol(zg_run.macros, symbol);
        return zg_no_memory();
    }
    auto *macro = static_cast<MACRO_DEFINITION *>(symbol->data);
    // This points into the parsed tree of the definition line and is no copy, so that tree must
    // stay alive as long as calls can be made.
    macro->parameters = definition->op2;
    macro->position = script_position();
    macro->kind = kind;
    return 0;
}

// The body is parsed, and cached, in the mode it will run in.
int skip_body(int32_t kind) {
    const int32_t mode = cur_script_block.template_mode;
    cur_script_block.template_mode = kind;
    const int rc = skip_control_block(kind == KIND_MACRO ? CONTROL_MACRO : CONTROL_FUNCTION);
    // The mode is put back whether or not the skip succeeded.
    cur_script_block.template_mode = mode;
    return rc;
}

int close_block(int32_t type) {
    SCRIPT_CONTROL control;
    // The control is matched first; on a mismatch the scope is left alone.
    if (pop_matching_control(type, type, &control)) return -1;
    destroy_scope_block();
    return 0;
}

} // namespace

int create_macro_table(void) {
    sys_check(zg_run.macros == NULL);
    zg_run.macros = sym_create_table();
    return zg_run.macros ? 0 : zg_no_memory();
}

void destroy_macro_table(void) {
    if (zg_run.macros == NULL) return;
    // The records are freed while the symbols can still be walked; deleting the table comes after.
    for (SYMBOL *symbol = zg_run.macros->symbols; symbol; symbol = symbol->next)
        mem_free(symbol->data);
    sym_delete_table(zg_run.macros);
    zg_run.macros = NULL;
}

int store_macro_definition(void) {
    return store_definition(KIND_MACRO);
}

int skip_macro_body(void) {
    return skip_body(KIND_MACRO);
}

int store_function_definition(void) {
    return store_definition(KIND_FUNCTION);
}

int skip_function_body(void) {
    return skip_body(KIND_FUNCTION);
}

int initialise_macro_block(void) {
    SCRIPT_NODE *call = zg_run.script_root;
    // Undefined arguments are allowed: their parameters stay undefined.
    if (evaluate_script(call->op2) || evaluate_script_node(call->op3)) return -1;
    const char *name = string_result(call->op2);
    if (name == NULL) return -1;
    SYMBOL *symbol = sym_lookup_symbol(zg_run.macros, name);
    if (symbol == NULL || symbol->data == NULL) {
        zg_report_error('E', ztl::msg::undefined_macro, name);
        return -1;
    }
    const auto *macro = static_cast<const MACRO_DEFINITION *>(symbol->data);
    SCOPE_BLOCK *block = create_scope_block(name);
    if (block == NULL) return -1;
    block->owns_item = TRUE;
    if ((block->xml_item = xml_create("", "")) == NULL) return zg_no_memory();
    if (substitute_parameters_into_xml(block->xml_item, macro->parameters, call->op3)) return -1;
    // The name and the argument texts are read from the call's nodes up to this point, so they may
    // be cleared only after the parameters are stored.
    zg_clean(call);
    // Moves to the definition line, so that reading continues with the body behind it.
    restore_position(macro->position);
    cur_script_block.template_mode = macro->kind;
    return push_control(macro->kind == KIND_MACRO ? CONTROL_MACRO : CONTROL_FUNCTION, 0);
}

int close_macro_block(void) {
    return close_block(CONTROL_MACRO);
}

int close_function_block(void) {
    return close_block(CONTROL_FUNCTION);
}

int substitute_parameters_into_xml(XML_NODE *item, SCRIPT_NODE *parameters,
                                   SCRIPT_NODE *arguments) {
    if (arguments == NULL) return 0;
    const int given = function_parameter_count(arguments);
    // Fewer arguments than parameters are accepted, and the remaining parameters stay undefined;
    // only a surplus is an error.
    if (given > function_parameter_count(parameters)) {
        // Returning to the caller's context first makes the report refer to the call.
        pop_script_position();
        zg_report_error('E', ztl::msg::mismatched_parameters);
        return -1;
    }
    for (int n = 1; n <= given; n++)
        if (substitute_parameter_into_xml(item, function_parameter(parameters, n),
                                          function_parameter(arguments, n)))
            return -1;
    return 0;
}

int substitute_parameter_into_xml(XML_NODE *item, SCRIPT_NODE *parameter, SCRIPT_NODE *argument) {
    // An empty place is passed over without moving the others: with arguments 1, nothing and 3,
    // the first and third parameters are set.
    if (parameter == NULL || argument == NULL || argument->result_type == RESULT_UNDEFINED)
        return 0;
    if (evaluate_script_node(parameter)) return -1; // a name as written: only memory fails it
    const char *name = string_result(parameter), *value = string_result(argument);
    if (name == NULL || value == NULL) return -1;
    return zg_put_attr(item, name, value, zg_run.ignorecase);
}
