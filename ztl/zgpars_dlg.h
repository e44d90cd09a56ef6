// The ZTL parser's dialog, run by zgpars's own driver loop. The rows are
// written as the state table reads; each state's common rows (blanks and a
// returning comment read the next token, a "\" at the end of the line reads
// the next line, "/*" enters a comment) are a flag set, and a state's
// "any other event" row takes every event the state does not list. Error,
// internal-error and end-of-file events always go to Defaults.
#pragma once

#include <array>

#include "utl/utldlg.h"

// Expansion walks these states in the order of their numbers, and the name Defaults is tested
// there, so it can't be renamed here alone. A state added here without rows expands to nothing,
// and no check reports it. Rows that run Pop_Previous_State go to After_Return_Point, which picks
// the next state by event. For a name followed by "(", Expecting_Operand pushes Simple_Operand and
// then Continue_Scope_Or_Attribute; Inside_Name ends at the "(", the last one pushed comes off
// first and leads to After_First_Name, the other one to After_Simple_Operand, and there the "("
// makes a call.
#define ZGPARS_STATES(X)                                                                           \
    X(Before_Parsing)                                                                              \
    X(Expecting_Template_Text)                                                                     \
    X(Expecting_Terminator)                                                                        \
    X(Expecting_Operand)                                                                           \
    X(After_Sign)                                                                                  \
    X(After_Sign_And_Period)                                                                       \
    X(After_Period)                                                                                \
    X(After_Number)                                                                                \
    X(After_Number_And_Period)                                                                     \
    X(Expecting_Expression)                                                                        \
    X(Inside_Comment)                                                                              \
    X(Inside_String)                                                                               \
    X(Expecting_Template_Number)                                                                   \
    X(Expecting_Signed_Number)                                                                     \
    X(Expecting_Name)                                                                              \
    X(Expecting_Attribute_Name)                                                                    \
    X(Inside_Name)                                                                                 \
    X(Expecting_Bracketed_Text)                                                                    \
    X(Inside_Bracketed_Name)                                                                       \
    X(Expecting_Locator)                                                                           \
    X(Expecting_Optional_Locator)                                                                  \
    X(After_Locator_Name)                                                                          \
    X(After_First_Name)                                                                            \
    X(Expecting_Symbol)                                                                            \
    X(After_Member)                                                                                \
    X(After_Operand)                                                                               \
    X(After_Simple_Operand)                                                                        \
    X(After_Argument)                                                                              \
    X(After_Substitution)                                                                          \
    X(Inside_Modifier)                                                                             \
    X(Expecting_Command)                                                                           \
    X(After_Command_Name)                                                                          \
    X(Expecting_Assignment)                                                                        \
    X(After_Macro_Name)                                                                            \
    X(Expecting_Parameter)                                                                         \
    X(After_Parameter)                                                                             \
    X(Expecting_Next_Parameter)                                                                    \
    X(After_Invoke_Name)                                                                           \
    X(Expecting_Clause)                                                                            \
    X(Expecting_Source)                                                                            \
    X(After_Save_Locator)                                                                          \
    X(After_For_Symbol)                                                                            \
    X(After_Sort_Symbol)                                                                           \
    X(Expecting_End_Of_Line)                                                                       \
    X(After_Return_Point)                                                                          \
    X(Defaults)

// One name can stand for two things, depending on the state. Substitute_Event starts a
// substitution in Expecting_Operand, but in After_Return_Point it says that one has ended and
// leads to After_Substitution. Every_Other_Event is not in this list, as it is a marker in the
// written rows and no event of its own. An event added here is at once taken by the "any other
// event" row of 18 states, many of which end the construct being read, so look through those
// before relying on a new name. Spaces_Event, Return_Event and Open_Comment_Event have no written
// row; the common rows handle them.
#define ZGPARS_EVENTS(X)                                                                           \
    X(Abort_Event)                                                                                 \
    X(After_Event)                                                                                 \
    X(Append_Event)                                                                                \
    X(Arguments_Event)                                                                             \
    X(As_Event)                                                                                    \
    X(Assign_Event)                                                                                \
    X(Before_Event)                                                                                \
    X(Bracketed_Identifier_Event)                                                                  \
    X(By_Event)                                                                                    \
    X(Call_Event)                                                                                  \
    X(Close_Event)                                                                                 \
    X(Close_Bracket_Event)                                                                         \
    X(Close_Comment_Event)                                                                         \
    X(Comment_Event)                                                                               \
    X(Continue_Attribute_Event)                                                                    \
    X(Continue_Scope_Event)                                                                        \
    X(Continue_Scope_Or_Attribute_Event)                                                           \
    X(Copy_Event)                                                                                  \
    X(Default_Event)                                                                               \
    X(Define_Event)                                                                                \
    X(Delete_Event)                                                                                \
    X(Direct_Event)                                                                                \
    X(Echo_Event)                                                                                  \
    X(Else_Event)                                                                                  \
    X(Elsif_Event)                                                                                 \
    X(Empty_Stack_Event)                                                                           \
    X(End_For_Event)                                                                               \
    X(End_Function_Event)                                                                          \
    X(End_If_Event)                                                                                \
    X(End_Macro_Event)                                                                             \
    X(End_New_Event)                                                                               \
    X(End_Of_File_Event)                                                                           \
    X(End_Of_Line_Event)                                                                           \
    X(End_Template_Event)                                                                          \
    X(End_While_Event)                                                                             \
    X(Error_Event)                                                                                 \
    X(Expression_Event)                                                                            \
    X(Extend_Event)                                                                                \
    X(For_Event)                                                                                   \
    X(From_Event)                                                                                  \
    X(Function_Event)                                                                              \
    X(Identifier_Event)                                                                            \
    X(If_Event)                                                                                    \
    X(Implicit_Assign_Or_Invoke_Event)                                                             \
    X(Include_Event)                                                                               \
    X(Inline_Event)                                                                                \
    X(Internal_Error_Event)                                                                        \
    X(Invoke_Event)                                                                                \
    X(Javascript_Event)                                                                            \
    X(Last_Event)                                                                                  \
    X(Literal_Event)                                                                               \
    X(Load_Event)                                                                                  \
    X(Locator_Event)                                                                               \
    X(Macro_Event)                                                                                 \
    X(Member_Event)                                                                                \
    X(Modifier_Event)                                                                              \
    X(Move_Event)                                                                                  \
    X(New_Event)                                                                                   \
    X(Next_Event)                                                                                  \
    X(Next_Argument_Event)                                                                         \
    X(No_Bracket_Event)                                                                            \
    X(Number_Event)                                                                                \
    X(Open_Event)                                                                                  \
    X(Open_Bracket_Event)                                                                          \
    X(Open_Comment_Event)                                                                          \
    X(Operand_Event)                                                                               \
    X(Operator_Event)                                                                              \
    X(Other_Event)                                                                                 \
    X(Output_Event)                                                                                \
    X(Period_Event)                                                                                \
    X(Quote_Event)                                                                                 \
    X(Quoted_Event)                                                                                \
    X(Return_Event)                                                                                \
    X(Save_Event)                                                                                  \
    X(Script_Event)                                                                                \
    X(Sign_Event)                                                                                  \
    X(Simple_Operand_Event)                                                                        \
    X(Sort_Event)                                                                                  \
    X(Spaces_Event)                                                                                \
    X(Substitute_Event)                                                                            \
    X(Template_Event)                                                                              \
    X(Text_Event)                                                                                  \
    X(To_Event)                                                                                    \
    X(Unary_Operator_Event)                                                                        \
    X(Where_Event)                                                                                 \
    X(While_Event)                                                                                 \
    X(Xml_Event)                                                                                   \
    X(Ztl_Event)

// Each entry pairs the name used in the rows with its function. The order inside a row matters: an
// Insert module fills the slot, then a Ready_For module moves the cursor into a field of that
// node, and ready_for raises an internal error on an empty slot. For 1.5 the Number row inserts
// the number node, moves to op1 and puts the text 1 there; the period climbs back with
// Return_One_More, and the next Number row moves to op2 for the 5. Every row with
// Terminate_The_Program runs Commit_Memory_Allocations or Rollback_Memory_Allocations just before
// it, which settles what becomes of the nodes.
#define ZGPARS_MODULES(X)                                                                          \
    X(Get_Template_Token, get_template_token)                                                      \
    X(Get_Script_Command_Token, get_script_command_token)                                          \
    X(Get_Expression_Token, get_expression_token)                                                  \
    X(Get_Script_Token, get_script_token)                                                          \
    X(Get_Bracketed_Identifier_Token, get_bracketed_identifier_token)                              \
    X(Get_Quoted_Token, get_quoted_token)                                                          \
    X(Get_Modifier_Token, get_modifier_token)                                                      \
    X(Get_Comment_Token, get_comment_token)                                                        \
    X(Read_Script_Line, read_script_line)                                                          \
    X(Generate_Script_Exception, generate_script_exception)                                        \
    X(Generate_Comment_Exception, generate_comment_exception)                                      \
    X(Generate_Text_Exception, generate_text_exception)                                            \
    X(Insert_Comment_Node, insert_comment_node)                                                    \
    X(Insert_Substitute_Node, insert_substitute_node)                                              \
    X(Insert_Literal_Node, insert_literal_node)                                                    \
    X(Insert_Number_Node, insert_number_node)                                                      \
    X(Insert_Symbol_Node, insert_symbol_node)                                                      \
    X(Insert_Unknown_Operand_Node, insert_unknown_operand_node)                                    \
    X(Insert_Output_Node, insert_output_node)                                                      \
    X(Insert_Append_Node, insert_append_node)                                                      \
    X(Insert_Close_Node, insert_close_node)                                                        \
    X(Insert_If_Node, insert_if_node)                                                              \
    X(Insert_Elsif_Node, insert_elsif_node)                                                        \
    X(Insert_Else_Node, insert_else_node)                                                          \
    X(Insert_End_If_Node, insert_end_if_node)                                                      \
    X(Insert_For_Node, insert_for_node)                                                            \
    X(Insert_End_For_Node, insert_end_for_node)                                                    \
    X(Insert_New_Node, insert_new_node)                                                            \
    X(Insert_End_New_Node, insert_end_new_node)                                                    \
    X(Insert_Delete_Node, insert_delete_node)                                                      \
    X(Insert_Move_Node, insert_move_node)                                                          \
    X(Insert_Copy_Node, insert_copy_node)                                                          \
    X(Insert_While_Node, insert_while_node)                                                        \
    X(Insert_End_While_Node, insert_end_while_node)                                                \
    X(Insert_Next_Node, insert_next_node)                                                          \
    X(Insert_Last_Node, insert_last_node)                                                          \
    X(Insert_Macro_Node, insert_macro_node)                                                        \
    X(Insert_End_Macro_Node, insert_end_macro_node)                                                \
    X(Insert_Function_Node, insert_function_node)                                                  \
    X(Insert_End_Function_Node, insert_end_function_node)                                          \
    X(Insert_Call_Node, insert_call_node)                                                          \
    X(Insert_Ztl_Node, insert_ztl_node)                                                            \
    X(Insert_Direct_Node, insert_direct_node)                                                      \
    X(Insert_Xml_Node, insert_xml_node)                                                            \
    X(Insert_Javascript_Node, insert_javascript_node)                                              \
    X(Insert_Source_Node, insert_source_node)                                                      \
    X(Insert_Template_Node, insert_template_node)                                                  \
    X(Insert_End_Template_Node, insert_end_template_node)                                          \
    X(Insert_Echo_Node, insert_echo_node)                                                          \
    X(Insert_Abort_Node, insert_abort_node)                                                        \
    X(Insert_Define_Node, insert_define_node)                                                      \
    X(Insert_Save_Node, insert_save_node)                                                          \
    X(Insert_Sort_Node, insert_sort_node)                                                          \
    X(Insert_Text_Node, insert_text_node)                                                          \
    X(Insert_Empty_Text_Node, insert_empty_text_node)                                              \
    X(Insert_Spaces_Only_Node, insert_spaces_only_node)                                            \
    X(Insert_Empty_Node_If_Needed, insert_empty_node_if_needed)                                    \
    X(Insert_Unary_Operator_Node, insert_unary_operator_node)                                      \
    X(Insert_Operator_Node, insert_operator_node)                                                  \
    X(Insert_Member_Node, insert_member_node)                                                      \
    X(Ready_For_Op1_Field, ready_for_op1_field)                                                    \
    X(Ready_For_Op2_Field, ready_for_op2_field)                                                    \
    X(Ready_For_Op3_Field, ready_for_op3_field)                                                    \
    X(Ready_For_Pretty_Field, ready_for_pretty_field)                                              \
    X(Ready_For_Format_Field, ready_for_format_field)                                              \
    X(Ready_For_Modifier_Field, ready_for_modifier_field)                                          \
    X(Move_Op1_To_Op2, move_op1_to_op2)                                                            \
    X(Change_Operand_To_Symbol_Node, change_operand_to_symbol_node)                                \
    X(Change_To_Call_Node, change_to_call_node)                                                    \
    X(Copy_The_Operator, copy_the_operator)                                                        \
    X(Save_The_Sign, save_the_sign)                                                                \
    X(Restore_The_Sign, restore_the_sign)                                                          \
    X(Set_Extend_Flag, set_extend_flag)                                                            \
    X(Set_Line_Break_Flag, set_line_break_flag)                                                    \
    X(Count_Token_Length, count_token_length)                                                      \
    X(Count_Spaces_And_Token_Length, count_spaces_and_token_length)                                \
    X(Add_One_Bracket, add_one_bracket)                                                            \
    X(Close_One_Bracket, close_one_bracket)                                                        \
    X(Return_One_More, return_one_more)                                                            \
    X(Return_To_Root_Node, return_to_root_node)                                                    \
    X(Return_To_Operand, return_to_operand)                                                        \
    X(Return_To_Expression, return_to_expression)                                                  \
    X(Return_To_Arguments, return_to_arguments)                                                    \
    X(Return_To_Scope, return_to_scope)                                                            \
    X(Return_To_Operator, return_to_operator)                                                      \
    X(Push_Expression_State, push_expression_state)                                                \
    X(Push_Text_State, push_text_state)                                                            \
    X(Push_Substitute_State, push_substitute_state)                                                \
    X(Push_Operand_State, push_operand_state)                                                      \
    X(Push_Simple_Operand_State, push_simple_operand_state)                                        \
    X(Push_Bracketed_Identifier_State, push_bracketed_identifier_state)                            \
    X(Push_Continue_Attribute_State, push_continue_attribute_state)                                \
    X(Push_Continue_Scope_State, push_continue_scope_state)                                        \
    X(Push_Continue_Scope_Or_Attribute_State, push_continue_scope_or_attribute_state)              \
    X(Push_Quoted_State, push_quoted_state)                                                        \
    X(Push_Identifier_State, push_identifier_state)                                                \
    X(Push_Call_State, push_call_state)                                                            \
    X(Push_Arguments_State, push_arguments_state)                                                  \
    X(Push_Modifier_State, push_modifier_state)                                                    \
    X(Push_Define_State, push_define_state)                                                        \
    X(Push_Macro_State, push_macro_state)                                                          \
    X(Push_Invoke_State, push_invoke_state)                                                        \
    X(Push_Save_State, push_save_state)                                                            \
    X(Push_For_State, push_for_state)                                                              \
    X(Push_Implicit_Assign_Or_Invoke_State, push_implicit_assign_or_invoke_state)                  \
    X(Push_Locator_State, push_locator_state)                                                      \
    X(Push_Load_State, push_load_state)                                                            \
    X(Push_Xml_State, push_xml_state)                                                              \
    X(Push_Sort_State, push_sort_state)                                                            \
    X(Pop_Previous_State, pop_previous_state)                                                      \
    X(Push_Quote_Character, push_quote_character)                                                  \
    X(Rewind_To_Same_Token, rewind_to_same_token)                                                  \
    X(Dialog_Call, dialog_call)                                                                    \
    X(Dialog_Return, dialog_return)                                                                \
    X(Expect_End_Of_Line, expect_end_of_line)                                                      \
    X(Error_If_Empty_Expression, error_if_empty_expression)                                        \
    X(Confirm_Modifier_Specified, confirm_modifier_specified)                                      \
    X(Commit_Memory_Allocations, commit_memory_allocations)                                        \
    X(Rollback_Memory_Allocations, rollback_memory_allocations)                                    \
    X(Signal_Invalid_Token, signal_invalid_token)                                                  \
    X(Signal_Unexpected_End_Of_File, signal_unexpected_end_of_file)                                \
    X(Signal_Internal_Error, signal_internal_error)                                                \
    X(Terminate_The_Program, terminate_the_program)

namespace zgpars {

// This has to come before the rows, which use the entries of the three lists as plain names. The
// string is the state Before_Parsing spelled with a hyphen. No row of another state leads back to
// Before_Parsing, and its own rows that name it as the next state end the program, so it serves as
// a starting point alone. From there the first event picks the kind of source: Expression_Event
// goes to Expecting_Expression, Ztl_Event and Script_Event to Expecting_Command, Template_Event
// and Text_Event to Expecting_Template_Text.
DIALOG_DECLARE_FROM(zgpars_dlg, DIALOG_MODULE, "Before-Parsing", ZGPARS_STATES, ZGPARS_EVENTS,
                    ZGPARS_MODULES)

namespace {
namespace zgpars_dlg {

// clang-format off
constexpr Row written_rows[] = {
    // Before-Parsing
    {Before_Parsing, Comment_Event,
     {Insert_Comment_Node, Commit_Memory_Allocations, Terminate_The_Program},
     Before_Parsing},
    {Before_Parsing, End_Of_File_Event,
     {Signal_Unexpected_End_Of_File, Rollback_Memory_Allocations, Terminate_The_Program},
     Before_Parsing},
    {Before_Parsing, Expression_Event,
     {Push_Expression_State, Get_Expression_Token},
     Expecting_Expression},
    {Before_Parsing, Ztl_Event,
     {Read_Script_Line, Generate_Script_Exception, Generate_Comment_Exception,
      Generate_Text_Exception, Get_Script_Command_Token},
     Expecting_Command},
    {Before_Parsing, Script_Event,
     {Generate_Comment_Exception, Get_Script_Command_Token},
     Expecting_Command},
    {Before_Parsing, Template_Event,
     {Read_Script_Line, Generate_Script_Exception, Get_Template_Token},
     Expecting_Template_Text},
    {Before_Parsing, Text_Event,
     {Get_Template_Token},
     Expecting_Template_Text},

    // Expecting-Template-Text
    {Expecting_Template_Text, End_Of_Line_Event,
     {Insert_Spaces_Only_Node, Return_To_Root_Node, Commit_Memory_Allocations,
      Terminate_The_Program},
     Expecting_Template_Text},
    {Expecting_Template_Text, Extend_Event,
     {Insert_Spaces_Only_Node, Set_Extend_Flag, Return_To_Root_Node, Commit_Memory_Allocations,
      Terminate_The_Program},
     Expecting_Template_Text},
    {Expecting_Template_Text, Substitute_Event,
     {Push_Text_State, Push_Substitute_State, Insert_Substitute_Node, Count_Token_Length,
      Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},
    {Expecting_Template_Text, Text_Event,
     {Insert_Text_Node, Count_Token_Length, Get_Template_Token},
     Expecting_Template_Text},

    // Expecting-Terminator
    {Expecting_Terminator, Substitute_Event,
     {Push_Text_State, Push_Substitute_State, Insert_Substitute_Node, Count_Token_Length,
      Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},
    {Expecting_Terminator, Text_Event,
     {Insert_Text_Node, Count_Token_Length, Get_Template_Token},
     Expecting_Template_Text},

    // Expecting-Operand
    {Expecting_Operand, Literal_Event,
     {Push_Simple_Operand_State, Push_Continue_Scope_Or_Attribute_State, Insert_Symbol_Node,
      Ready_For_Op1_Field, Insert_Text_Node, Count_Token_Length, Get_Expression_Token},
     Inside_Name},
    {Expecting_Operand, Member_Event,
     {Push_Operand_State, Push_Continue_Attribute_State, Push_Continue_Scope_State,
      Insert_Symbol_Node, Ready_For_Op1_Field, Insert_Member_Node, Count_Spaces_And_Token_Length,
      Ready_For_Op2_Field, Get_Expression_Token},
     Expecting_Name},
    {Expecting_Operand, Number_Event,
     {Push_Operand_State, Insert_Number_Node, Ready_For_Op1_Field, Insert_Text_Node,
      Count_Token_Length, Get_Expression_Token},
     After_Number},
    {Expecting_Operand, Open_Event,
     {Add_One_Bracket, Count_Token_Length, Get_Expression_Token},
     Expecting_Operand},
    {Expecting_Operand, Open_Bracket_Event,
     {Push_Simple_Operand_State, Push_Continue_Scope_Or_Attribute_State, Insert_Symbol_Node,
      Count_Token_Length, Ready_For_Op1_Field, Get_Bracketed_Identifier_Token},
     Expecting_Bracketed_Text},
    {Expecting_Operand, Period_Event,
     {Push_Operand_State, Count_Token_Length, Get_Expression_Token},
     After_Period},
    {Expecting_Operand, Quote_Event,
     {Push_Quote_Character, Push_Operand_State, Insert_Literal_Node, Count_Spaces_And_Token_Length,
      Ready_For_Op1_Field, Get_Quoted_Token},
     Inside_String},
    {Expecting_Operand, Sign_Event,
     {Save_The_Sign, Count_Token_Length, Get_Expression_Token},
     After_Sign},
    {Expecting_Operand, Substitute_Event,
     {Push_Simple_Operand_State, Push_Continue_Scope_Or_Attribute_State,
      Insert_Unknown_Operand_Node, Ready_For_Op1_Field, Push_Substitute_State,
      Insert_Substitute_Node, Count_Token_Length, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},
    {Expecting_Operand, Unary_Operator_Event,
     {Insert_Unary_Operator_Node, Count_Token_Length, Ready_For_Op2_Field, Get_Expression_Token},
     Expecting_Operand},

    // After-Sign
    {After_Sign, Number_Event,
     {Push_Operand_State, Insert_Number_Node, Copy_The_Operator, Ready_For_Op1_Field,
      Insert_Text_Node, Count_Token_Length, Get_Expression_Token},
     After_Number},
    {After_Sign, Period_Event,
     {Push_Operand_State, Count_Token_Length, Get_Expression_Token},
     After_Sign_And_Period},
    {After_Sign, Every_Other_Event,
     {Restore_The_Sign, Insert_Unary_Operator_Node, Ready_For_Op2_Field, Rewind_To_Same_Token,
      Get_Expression_Token},
     Expecting_Operand},

    // After-Sign-And-Period
    {After_Sign_And_Period, Number_Event,
     {Insert_Number_Node, Copy_The_Operator, Ready_For_Op2_Field, Insert_Text_Node,
      Count_Token_Length, Return_To_Operand, Pop_Previous_State},
     After_Return_Point},
    {After_Sign_And_Period, Every_Other_Event,
     {Insert_Unary_Operator_Node, Ready_For_Op2_Field, Push_Operand_State, Rewind_To_Same_Token,
      Get_Expression_Token},
     After_Period},

    // After-Period
    {After_Period, Literal_Event,
     {Insert_Symbol_Node, Ready_For_Op1_Field, Insert_Empty_Text_Node, Return_One_More,
      Ready_For_Op2_Field, Insert_Text_Node, Count_Token_Length, Get_Expression_Token},
     Inside_Name},
    {After_Period, Number_Event,
     {Insert_Number_Node, Ready_For_Op2_Field, Insert_Text_Node, Count_Token_Length,
      Return_To_Operand, Pop_Previous_State},
     After_Return_Point},
    {After_Period, Open_Bracket_Event,
     {Insert_Symbol_Node, Ready_For_Op1_Field, Insert_Empty_Text_Node, Return_One_More,
      Ready_For_Op2_Field, Count_Token_Length, Get_Bracketed_Identifier_Token},
     Expecting_Bracketed_Text},
    {After_Period, Substitute_Event,
     {Push_Identifier_State, Push_Substitute_State, Insert_Symbol_Node, Ready_For_Op1_Field,
      Insert_Empty_Text_Node, Return_One_More, Ready_For_Op2_Field, Insert_Substitute_Node,
      Count_Token_Length, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},
    {After_Period, Every_Other_Event,
     {Insert_Symbol_Node, Ready_For_Op1_Field, Insert_Empty_Text_Node, Return_One_More,
      Rewind_To_Same_Token, Pop_Previous_State},
     After_Return_Point},

    // After-Number
    {After_Number, Period_Event,
     {Return_One_More, Count_Spaces_And_Token_Length, Get_Expression_Token},
     After_Number_And_Period},
    {After_Number, Every_Other_Event,
     {Return_To_Operand, Rewind_To_Same_Token, Pop_Previous_State},
     After_Return_Point},

    // After-Number-And-Period
    {After_Number_And_Period, Literal_Event,
     {Change_Operand_To_Symbol_Node, Ready_For_Op2_Field, Insert_Text_Node, Count_Token_Length,
      Get_Expression_Token},
     Inside_Name},
    {After_Number_And_Period, Number_Event,
     {Ready_For_Op2_Field, Insert_Text_Node, Count_Token_Length, Return_To_Operand,
      Pop_Previous_State},
     After_Return_Point},
    {After_Number_And_Period, Open_Bracket_Event,
     {Change_Operand_To_Symbol_Node, Ready_For_Op2_Field, Count_Token_Length,
      Get_Bracketed_Identifier_Token},
     Expecting_Bracketed_Text},
    {After_Number_And_Period, Substitute_Event,
     {Push_Identifier_State, Push_Substitute_State, Change_Operand_To_Symbol_Node,
      Ready_For_Op2_Field, Insert_Substitute_Node, Count_Token_Length, Ready_For_Op1_Field,
      Get_Expression_Token},
     Expecting_Operand},
    {After_Number_And_Period, Every_Other_Event,
     {Return_To_Operand, Rewind_To_Same_Token, Pop_Previous_State},
     After_Return_Point},

    // Expecting-Expression
    {Expecting_Expression, Literal_Event,
     {Push_Simple_Operand_State, Push_Continue_Scope_Or_Attribute_State, Insert_Symbol_Node,
      Ready_For_Op1_Field, Insert_Text_Node, Count_Token_Length, Get_Expression_Token},
     Inside_Name},
    {Expecting_Expression, Member_Event,
     {Push_Operand_State, Push_Continue_Attribute_State, Push_Continue_Scope_State,
      Insert_Symbol_Node, Ready_For_Op1_Field, Insert_Member_Node, Count_Spaces_And_Token_Length,
      Ready_For_Op2_Field, Get_Expression_Token},
     Expecting_Name},
    {Expecting_Expression, Number_Event,
     {Push_Operand_State, Insert_Number_Node, Ready_For_Op1_Field, Insert_Text_Node,
      Count_Token_Length, Get_Expression_Token},
     After_Number},
    {Expecting_Expression, Open_Event,
     {Add_One_Bracket, Count_Token_Length, Get_Expression_Token},
     Expecting_Expression},
    {Expecting_Expression, Open_Bracket_Event,
     {Push_Simple_Operand_State, Push_Continue_Scope_Or_Attribute_State, Insert_Symbol_Node,
      Count_Token_Length, Ready_For_Op1_Field, Get_Bracketed_Identifier_Token},
     Expecting_Bracketed_Text},
    {Expecting_Expression, Period_Event,
     {Push_Operand_State, Count_Token_Length, Get_Expression_Token},
     After_Period},
    {Expecting_Expression, Quote_Event,
     {Push_Quote_Character, Push_Operand_State, Insert_Literal_Node, Count_Spaces_And_Token_Length,
      Ready_For_Op1_Field, Get_Quoted_Token},
     Inside_String},
    {Expecting_Expression, Sign_Event,
     {Save_The_Sign, Count_Token_Length, Get_Expression_Token},
     After_Sign},
    {Expecting_Expression, Substitute_Event,
     {Push_Simple_Operand_State, Push_Continue_Scope_Or_Attribute_State,
      Insert_Unknown_Operand_Node, Ready_For_Op1_Field, Push_Substitute_State,
      Insert_Substitute_Node, Count_Token_Length, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Expression},
    {Expecting_Expression, Unary_Operator_Event,
     {Insert_Unary_Operator_Node, Count_Token_Length, Ready_For_Op2_Field, Get_Expression_Token},
     Expecting_Expression},
    {Expecting_Expression, Every_Other_Event,
     {Return_To_Expression, Rewind_To_Same_Token, Pop_Previous_State},
     After_Return_Point},

    // Inside-Comment
    {Inside_Comment, Close_Comment_Event,
     {Dialog_Return},
     Inside_Comment},
    {Inside_Comment, End_Of_Line_Event,
     {Read_Script_Line, Get_Comment_Token},
     Inside_Comment},
    {Inside_Comment, Text_Event,
     {Get_Comment_Token},
     Inside_Comment},

    // Inside-String
    {Inside_String, End_Of_Line_Event,
     {Insert_Spaces_Only_Node, Set_Line_Break_Flag, Read_Script_Line, Get_Quoted_Token},
     Inside_String},
    {Inside_String, Quote_Event,
     {Insert_Spaces_Only_Node, Return_To_Operand, Return_One_More, Count_Spaces_And_Token_Length,
      Pop_Previous_State},
     After_Return_Point},
    {Inside_String, Substitute_Event,
     {Push_Quoted_State, Push_Substitute_State, Insert_Substitute_Node, Count_Token_Length,
      Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},
    {Inside_String, Text_Event,
     {Insert_Text_Node, Count_Token_Length, Get_Quoted_Token},
     Inside_String},

    // Expecting-Template-Number
    {Expecting_Template_Number, Number_Event,
     {Insert_Number_Node, Ready_For_Op1_Field, Insert_Text_Node, Count_Token_Length,
      Return_To_Operand, Pop_Previous_State},
     After_Return_Point},
    {Expecting_Template_Number, Every_Other_Event,
     {Return_To_Operand, Rewind_To_Same_Token, Pop_Previous_State},
     After_Return_Point},

    // Expecting-Signed-Number
    {Expecting_Signed_Number, Number_Event,
     {Insert_Text_Node, Copy_The_Operator, Count_Token_Length, Return_To_Operand,
      Pop_Previous_State},
     After_Return_Point},

    // Expecting-Name
    {Expecting_Name, Literal_Event,
     {Insert_Text_Node, Count_Token_Length, Get_Expression_Token},
     Inside_Name},
    {Expecting_Name, Open_Bracket_Event,
     {Count_Spaces_And_Token_Length, Get_Bracketed_Identifier_Token},
     Expecting_Bracketed_Text},
    {Expecting_Name, Substitute_Event,
     {Push_Identifier_State, Push_Substitute_State, Insert_Substitute_Node, Count_Token_Length,
      Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},

    // Expecting-Attribute-Name
    {Expecting_Attribute_Name, Literal_Event,
     {Insert_Text_Node, Count_Token_Length, Get_Expression_Token},
     Inside_Name},
    {Expecting_Attribute_Name, Open_Bracket_Event,
     {Count_Spaces_And_Token_Length, Get_Bracketed_Identifier_Token},
     Expecting_Bracketed_Text},
    {Expecting_Attribute_Name, Substitute_Event,
     {Push_Identifier_State, Push_Substitute_State, Insert_Substitute_Node, Count_Token_Length,
      Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},
    {Expecting_Attribute_Name, Every_Other_Event,
     {Return_To_Operand, Rewind_To_Same_Token, Pop_Previous_State},
     After_Return_Point},

    // Inside-Name
    {Inside_Name, Literal_Event,
     {Insert_Text_Node, Count_Token_Length, Get_Expression_Token},
     Inside_Name},
    {Inside_Name, Number_Event,
     {Insert_Text_Node, Count_Token_Length, Get_Expression_Token},
     Inside_Name},
    {Inside_Name, Substitute_Event,
     {Push_Identifier_State, Push_Substitute_State, Insert_Substitute_Node, Count_Token_Length,
      Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},
    {Inside_Name, Every_Other_Event,
     {Return_To_Operand, Rewind_To_Same_Token, Pop_Previous_State},
     After_Return_Point},

    // Expecting-Bracketed-Text
    {Expecting_Bracketed_Text, Literal_Event,
     {Insert_Text_Node, Count_Token_Length, Get_Bracketed_Identifier_Token},
     Inside_Bracketed_Name},
    {Expecting_Bracketed_Text, Substitute_Event,
     {Push_Bracketed_Identifier_State, Push_Substitute_State, Insert_Substitute_Node,
      Count_Token_Length, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},

    // Inside-Bracketed-Name
    {Inside_Bracketed_Name, Close_Bracket_Event,
     {Count_Token_Length, Return_To_Operand, Pop_Previous_State},
     After_Return_Point},
    {Inside_Bracketed_Name, Literal_Event,
     {Insert_Text_Node, Count_Token_Length, Get_Bracketed_Identifier_Token},
     Inside_Bracketed_Name},
    {Inside_Bracketed_Name, Substitute_Event,
     {Push_Bracketed_Identifier_State, Push_Substitute_State, Insert_Substitute_Node,
      Count_Token_Length, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},

    // Expecting-Locator
    {Expecting_Locator, Literal_Event,
     {Push_Continue_Scope_State, Insert_Text_Node, Count_Token_Length, Get_Expression_Token},
     Inside_Name},
    {Expecting_Locator, Member_Event,
     {Return_To_Scope, Push_Continue_Scope_State, Insert_Member_Node, Count_Spaces_And_Token_Length,
      Ready_For_Op2_Field, Get_Expression_Token},
     Expecting_Name},
    {Expecting_Locator, Number_Event,
     {Insert_Text_Node, Count_Token_Length, Get_Expression_Token},
     After_Locator_Name},
    {Expecting_Locator, Open_Bracket_Event,
     {Push_Continue_Scope_State, Count_Token_Length, Get_Bracketed_Identifier_Token},
     Expecting_Bracketed_Text},
    {Expecting_Locator, Period_Event,
     {Insert_Empty_Text_Node, Return_To_Scope, Pop_Previous_State},
     After_Return_Point},
    {Expecting_Locator, Sign_Event,
     {Push_Continue_Scope_State, Save_The_Sign, Count_Token_Length, Get_Expression_Token},
     Expecting_Signed_Number},
    {Expecting_Locator, Substitute_Event,
     {Push_Continue_Scope_State, Push_Substitute_State, Insert_Substitute_Node, Count_Token_Length,
      Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},

    // Expecting-Optional-Locator
    {Expecting_Optional_Locator, Literal_Event,
     {Push_Continue_Scope_State, Insert_Text_Node, Count_Token_Length, Get_Expression_Token},
     Inside_Name},
    {Expecting_Optional_Locator, Member_Event,
     {Return_To_Scope, Push_Continue_Scope_State, Insert_Member_Node, Count_Spaces_And_Token_Length,
      Ready_For_Op2_Field, Get_Expression_Token},
     Expecting_Name},
    {Expecting_Optional_Locator, Number_Event,
     {Insert_Text_Node, Count_Token_Length, Get_Expression_Token},
     After_Locator_Name},
    {Expecting_Optional_Locator, Open_Bracket_Event,
     {Push_Continue_Scope_State, Count_Token_Length, Get_Bracketed_Identifier_Token},
     Expecting_Bracketed_Text},
    {Expecting_Optional_Locator, Period_Event,
     {Insert_Empty_Text_Node, Return_To_Scope, Pop_Previous_State},
     After_Return_Point},
    {Expecting_Optional_Locator, Sign_Event,
     {Push_Continue_Scope_State, Save_The_Sign, Count_Token_Length, Get_Expression_Token},
     Expecting_Signed_Number},
    {Expecting_Optional_Locator, Substitute_Event,
     {Push_Continue_Scope_State, Push_Substitute_State, Insert_Substitute_Node, Count_Token_Length,
      Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},
    {Expecting_Optional_Locator, Every_Other_Event,
     {Return_To_Scope, Rewind_To_Same_Token, Pop_Previous_State},
     After_Return_Point},

    // After-Locator-Name
    {After_Locator_Name, Member_Event,
     {Return_To_Scope, Push_Continue_Scope_State, Insert_Member_Node, Count_Spaces_And_Token_Length,
      Ready_For_Op2_Field, Get_Expression_Token},
     Expecting_Name},
    {After_Locator_Name, Every_Other_Event,
     {Return_To_Scope, Rewind_To_Same_Token, Pop_Previous_State},
     After_Return_Point},

    // After-First-Name
    {After_First_Name, Member_Event,
     {Push_Continue_Attribute_State, Push_Continue_Scope_State, Insert_Member_Node,
      Count_Spaces_And_Token_Length, Ready_For_Op2_Field, Get_Expression_Token},
     Expecting_Name},
    {After_First_Name, Period_Event,
     {Return_To_Scope, Return_One_More, Change_Operand_To_Symbol_Node,
      Count_Spaces_And_Token_Length, Ready_For_Op2_Field, Get_Expression_Token},
     Expecting_Attribute_Name},
    {After_First_Name, Every_Other_Event,
     {Return_To_Scope, Return_One_More, Move_Op1_To_Op2, Rewind_To_Same_Token, Pop_Previous_State},
     After_Return_Point},

    // Expecting-Symbol
    {Expecting_Symbol, Literal_Event,
     {Push_Continue_Scope_Or_Attribute_State, Insert_Text_Node, Count_Token_Length,
      Get_Expression_Token},
     Inside_Name},
    {Expecting_Symbol, Member_Event,
     {Push_Continue_Attribute_State, Push_Continue_Scope_State, Insert_Member_Node,
      Count_Spaces_And_Token_Length, Ready_For_Op2_Field, Get_Expression_Token},
     Expecting_Name},
    {Expecting_Symbol, Number_Event,
     {Insert_Text_Node, Count_Token_Length, Get_Expression_Token},
     After_First_Name},
    {Expecting_Symbol, Open_Bracket_Event,
     {Push_Continue_Scope_Or_Attribute_State, Count_Token_Length, Get_Bracketed_Identifier_Token},
     Expecting_Bracketed_Text},
    {Expecting_Symbol, Period_Event,
     {Insert_Empty_Text_Node, Return_One_More, Count_Token_Length, Ready_For_Op2_Field,
      Get_Expression_Token},
     Expecting_Attribute_Name},
    {Expecting_Symbol, Sign_Event,
     {Push_Continue_Scope_Or_Attribute_State, Save_The_Sign, Count_Token_Length,
      Get_Expression_Token},
     Expecting_Signed_Number},
    {Expecting_Symbol, Substitute_Event,
     {Push_Continue_Scope_Or_Attribute_State, Push_Substitute_State, Insert_Substitute_Node,
      Count_Token_Length, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},

    // After-Member
    {After_Member, Period_Event,
     {Return_To_Scope, Return_One_More, Change_Operand_To_Symbol_Node,
      Count_Spaces_And_Token_Length, Ready_For_Op2_Field, Get_Expression_Token},
     Expecting_Attribute_Name},
    {After_Member, Every_Other_Event,
     {Return_To_Scope, Rewind_To_Same_Token, Pop_Previous_State},
     After_Return_Point},

    // After-Operand
    {After_Operand, Close_Event,
     {Close_One_Bracket, Count_Spaces_And_Token_Length, Get_Expression_Token},
     After_Operand},
    {After_Operand, Default_Event,
     {Insert_Operator_Node, Count_Spaces_And_Token_Length, Ready_For_Op2_Field,
      Get_Expression_Token},
     Expecting_Expression},
    {After_Operand, Operator_Event,
     {Insert_Operator_Node, Count_Spaces_And_Token_Length, Ready_For_Op2_Field,
      Get_Expression_Token},
     Expecting_Operand},
    {After_Operand, Sign_Event,
     {Insert_Operator_Node, Count_Spaces_And_Token_Length, Ready_For_Op2_Field,
      Get_Expression_Token},
     Expecting_Operand},
    {After_Operand, Unary_Operator_Event,
     {Insert_Operator_Node, Count_Spaces_And_Token_Length, Ready_For_Op2_Field,
      Get_Expression_Token},
     Expecting_Operand},
    {After_Operand, Every_Other_Event,
     {Return_To_Expression, Rewind_To_Same_Token, Pop_Previous_State},
     After_Return_Point},

    // After-Simple-Operand
    {After_Simple_Operand, Close_Event,
     {Close_One_Bracket, Count_Spaces_And_Token_Length, Get_Expression_Token},
     After_Simple_Operand},
    {After_Simple_Operand, Default_Event,
     {Insert_Operator_Node, Count_Spaces_And_Token_Length, Ready_For_Op2_Field,
      Get_Expression_Token},
     Expecting_Expression},
    {After_Simple_Operand, Open_Event,
     {Change_To_Call_Node, Push_Call_State, Push_Arguments_State, Ready_For_Op3_Field,
      Count_Token_Length, Get_Expression_Token},
     Expecting_Expression},
    {After_Simple_Operand, Operator_Event,
     {Insert_Operator_Node, Count_Spaces_And_Token_Length, Ready_For_Op2_Field,
      Get_Expression_Token},
     Expecting_Operand},
    {After_Simple_Operand, Sign_Event,
     {Insert_Operator_Node, Count_Spaces_And_Token_Length, Ready_For_Op2_Field,
      Get_Expression_Token},
     Expecting_Operand},
    {After_Simple_Operand, Unary_Operator_Event,
     {Insert_Operator_Node, Count_Spaces_And_Token_Length, Ready_For_Op2_Field,
      Get_Expression_Token},
     Expecting_Operand},
    {After_Simple_Operand, Every_Other_Event,
     {Return_To_Expression, Rewind_To_Same_Token, Pop_Previous_State},
     After_Return_Point},

    // After-Argument
    {After_Argument, Close_Event,
     {Count_Spaces_And_Token_Length, Return_To_Arguments, Pop_Previous_State},
     After_Return_Point},
    {After_Argument, Next_Argument_Event,
     {Return_To_Arguments, Insert_Operator_Node, Count_Spaces_And_Token_Length, Ready_For_Op2_Field,
      Push_Arguments_State, Get_Expression_Token},
     Expecting_Expression},

    // After-Substitution
    {After_Substitution, Close_Event,
     {Count_Spaces_And_Token_Length, Pop_Previous_State},
     After_Return_Point},
    {After_Substitution, Modifier_Event,
     {Count_Spaces_And_Token_Length, Ready_For_Modifier_Field, Get_Modifier_Token},
     Inside_Modifier},

    // Inside-Modifier
    {Inside_Modifier, Substitute_Event,
     {Confirm_Modifier_Specified, Push_Modifier_State, Push_Substitute_State,
      Insert_Substitute_Node, Count_Token_Length, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},
    {Inside_Modifier, Text_Event,
     {Insert_Text_Node, Count_Token_Length, Get_Modifier_Token},
     Inside_Modifier},
    {Inside_Modifier, Every_Other_Event,
     {Insert_Empty_Node_If_Needed, Return_To_Operand, Return_One_More, Rewind_To_Same_Token,
      Get_Modifier_Token},
     After_Substitution},

    // Expecting-Command
    {Expecting_Command, Abort_Event,
     {Insert_Abort_Node, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Expression},
    {Expecting_Command, Append_Event,
     {Insert_Append_Node, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},
    {Expecting_Command, Close_Event,
     {Insert_Close_Node, Commit_Memory_Allocations, Terminate_The_Program},
     Expecting_Command},
    {Expecting_Command, Comment_Event,
     {Insert_Comment_Node, Commit_Memory_Allocations, Terminate_The_Program},
     Expecting_Command},
    {Expecting_Command, End_Of_Line_Event,
     {Insert_Comment_Node, Commit_Memory_Allocations, Terminate_The_Program},
     Expecting_Command},
    {Expecting_Command, Copy_Event,
     {Push_Locator_State, Insert_Copy_Node, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Optional_Locator},
    {Expecting_Command, Define_Event,
     {Push_Define_State, Insert_Define_Node, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Symbol},
    {Expecting_Command, Delete_Event,
     {Insert_Delete_Node, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Optional_Locator},
    {Expecting_Command, Direct_Event,
     {Insert_Direct_Node, Ready_For_Op1_Field, Get_Script_Token},
     Expecting_Source},
    {Expecting_Command, Echo_Event,
     {Insert_Echo_Node, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},
    {Expecting_Command, Else_Event,
     {Insert_Else_Node, Commit_Memory_Allocations, Terminate_The_Program},
     Expecting_Command},
    {Expecting_Command, Elsif_Event,
     {Insert_Elsif_Node, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},
    {Expecting_Command, End_For_Event,
     {Insert_End_For_Node, Commit_Memory_Allocations, Terminate_The_Program},
     Expecting_Command},
    {Expecting_Command, End_Function_Event,
     {Insert_End_Function_Node, Commit_Memory_Allocations, Terminate_The_Program},
     Expecting_Command},
    {Expecting_Command, End_If_Event,
     {Insert_End_If_Node, Commit_Memory_Allocations, Terminate_The_Program},
     Expecting_Command},
    {Expecting_Command, End_Macro_Event,
     {Insert_End_Macro_Node, Commit_Memory_Allocations, Terminate_The_Program},
     Expecting_Command},
    {Expecting_Command, End_New_Event,
     {Insert_End_New_Node, Commit_Memory_Allocations, Terminate_The_Program},
     Expecting_Command},
    {Expecting_Command, End_Template_Event,
     {Insert_End_Template_Node, Commit_Memory_Allocations, Terminate_The_Program},
     Expecting_Command},
    {Expecting_Command, End_While_Event,
     {Insert_End_While_Node, Commit_Memory_Allocations, Terminate_The_Program},
     Expecting_Command},
    {Expecting_Command, For_Event,
     {Push_For_State, Insert_For_Node, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Symbol},
    {Expecting_Command, Function_Event,
     {Push_Macro_State, Insert_Function_Node, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Name},
    {Expecting_Command, Ztl_Event,
     {Insert_Ztl_Node, Ready_For_Op1_Field, Get_Script_Token},
     Expecting_Source},
    {Expecting_Command, If_Event,
     {Insert_If_Node, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},
    {Expecting_Command, Include_Event,
     {Insert_Ztl_Node, Ready_For_Op1_Field, Insert_Source_Node, Ready_For_Op1_Field,
      Get_Expression_Token},
     Expecting_Operand},
    {Expecting_Command, Invoke_Event,
     {Push_Invoke_State, Insert_Call_Node, Ready_For_Op2_Field, Get_Expression_Token},
     Expecting_Name},
    {Expecting_Command, Javascript_Event,
     {Insert_Javascript_Node, Ready_For_Op1_Field, Get_Script_Token},
     Expecting_Source},
    {Expecting_Command, Last_Event,
     {Insert_Last_Node, Commit_Memory_Allocations, Terminate_The_Program},
     Expecting_Command},
    {Expecting_Command, Literal_Event,
     {Push_Implicit_Assign_Or_Invoke_State, Push_Continue_Scope_Or_Attribute_State,
      Insert_Define_Node, Ready_For_Op1_Field, Insert_Text_Node, Count_Token_Length,
      Get_Expression_Token},
     Inside_Name},
    {Expecting_Command, Load_Event,
     {Push_Load_State, Insert_Xml_Node, Ready_For_Op1_Field, Insert_Source_Node,
      Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},
    {Expecting_Command, Macro_Event,
     {Push_Macro_State, Insert_Macro_Node, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Name},
    {Expecting_Command, Member_Event,
     {Push_Define_State, Push_Continue_Attribute_State, Push_Continue_Scope_State,
      Insert_Define_Node, Ready_For_Op1_Field, Insert_Member_Node, Count_Spaces_And_Token_Length,
      Ready_For_Op2_Field, Get_Expression_Token},
     Expecting_Name},
    {Expecting_Command, Move_Event,
     {Push_Locator_State, Insert_Move_Node, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Optional_Locator},
    {Expecting_Command, New_Event,
     {Push_Locator_State, Insert_New_Node, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Locator},
    {Expecting_Command, Next_Event,
     {Insert_Next_Node, Commit_Memory_Allocations, Terminate_The_Program},
     Expecting_Command},
    {Expecting_Command, Number_Event,
     {Push_Define_State, Insert_Define_Node, Ready_For_Op1_Field, Insert_Text_Node,
      Count_Token_Length, Get_Expression_Token},
     After_First_Name},
    {Expecting_Command, Open_Bracket_Event,
     {Push_Implicit_Assign_Or_Invoke_State, Push_Continue_Scope_Or_Attribute_State,
      Insert_Define_Node, Count_Token_Length, Ready_For_Op1_Field, Get_Bracketed_Identifier_Token},
     Expecting_Bracketed_Text},
    {Expecting_Command, Output_Event,
     {Insert_Output_Node, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},
    {Expecting_Command, Period_Event,
     {Push_Define_State, Insert_Define_Node, Count_Token_Length, Ready_For_Op1_Field,
      Insert_Empty_Text_Node, Return_One_More, Ready_For_Op2_Field, Get_Expression_Token},
     Expecting_Attribute_Name},
    {Expecting_Command, Save_Event,
     {Push_Save_State, Insert_Save_Node, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Locator},
    {Expecting_Command, Sign_Event,
     {Push_Define_State, Push_Continue_Scope_Or_Attribute_State, Insert_Define_Node,
      Ready_For_Op1_Field, Save_The_Sign, Count_Token_Length, Get_Expression_Token},
     Expecting_Signed_Number},
    {Expecting_Command, Sort_Event,
     {Push_Sort_State, Insert_Sort_Node, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Symbol},
    {Expecting_Command, Substitute_Event,
     {Push_Implicit_Assign_Or_Invoke_State, Push_Continue_Scope_Or_Attribute_State,
      Insert_Define_Node, Ready_For_Op1_Field, Push_Substitute_State, Insert_Substitute_Node,
      Count_Token_Length, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},
    {Expecting_Command, Template_Event,
     {Insert_Template_Node, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Template_Number},
    {Expecting_Command, While_Event,
     {Insert_While_Node, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},
    {Expecting_Command, Xml_Event,
     {Push_Xml_State, Insert_Xml_Node, Get_Script_Token},
     Expecting_Clause},

    // After-Command-Name
    {After_Command_Name, Assign_Event,
     {Copy_The_Operator, Count_Spaces_And_Token_Length, Ready_For_Op3_Field, Get_Expression_Token},
     Expecting_Expression},
    {After_Command_Name, Open_Event,
     {Change_To_Call_Node, Push_Arguments_State, Ready_For_Op3_Field, Count_Token_Length,
      Get_Expression_Token},
     Expecting_Expression},

    // Expecting-Assignment
    {Expecting_Assignment, Assign_Event,
     {Copy_The_Operator, Count_Spaces_And_Token_Length, Ready_For_Op3_Field, Get_Expression_Token},
     Expecting_Expression},

    // After-Macro-Name
    {After_Macro_Name, End_Of_Line_Event,
     {Return_To_Root_Node, Commit_Memory_Allocations, Terminate_The_Program},
     After_Macro_Name},
    {After_Macro_Name, Open_Event,
     {Count_Spaces_And_Token_Length, Ready_For_Op2_Field, Get_Expression_Token},
     Expecting_Parameter},

    // Expecting-Parameter
    {Expecting_Parameter, Close_Event,
     {Count_Spaces_And_Token_Length, Return_To_Root_Node, Get_Expression_Token},
     Expecting_End_Of_Line},
    {Expecting_Parameter, Literal_Event,
     {Insert_Text_Node, Count_Token_Length, Get_Expression_Token},
     After_Parameter},

    // After-Parameter
    {After_Parameter, Close_Event,
     {Count_Spaces_And_Token_Length, Return_To_Arguments, Pop_Previous_State},
     After_Return_Point},
    {After_Parameter, Next_Argument_Event,
     {Insert_Operator_Node, Count_Token_Length, Ready_For_Op2_Field, Get_Expression_Token},
     Expecting_Next_Parameter},

    // Expecting-Next-Parameter
    {Expecting_Next_Parameter, Literal_Event,
     {Insert_Text_Node, Count_Token_Length, Get_Expression_Token},
     After_Parameter},

    // After-Invoke-Name
    {After_Invoke_Name, End_Of_Line_Event,
     {Return_To_Root_Node, Commit_Memory_Allocations, Terminate_The_Program},
     After_Invoke_Name},
    {After_Invoke_Name, Open_Event,
     {Push_Arguments_State, Ready_For_Op3_Field, Count_Spaces_And_Token_Length,
      Get_Expression_Token},
     Expecting_Expression},

    // Expecting-Clause
    {Expecting_Clause, After_Event,
     {Push_Locator_State, Ready_For_Format_Field, Get_Expression_Token},
     Expecting_Locator},
    {Expecting_Clause, As_Event,
     {Push_Locator_State, Ready_For_Op3_Field, Get_Expression_Token},
     Expecting_Name},
    {Expecting_Clause, Before_Event,
     {Push_Locator_State, Ready_For_Pretty_Field, Get_Expression_Token},
     Expecting_Locator},
    {Expecting_Clause, To_Event,
     {Push_Locator_State, Ready_For_Op2_Field, Get_Expression_Token},
     Expecting_Locator},
    {Expecting_Clause, Every_Other_Event,
     {Rewind_To_Same_Token, Pop_Previous_State},
     After_Return_Point},

    // Expecting-Source
    {Expecting_Source, From_Event,
     {Insert_Source_Node, Ready_For_Op1_Field, Get_Expression_Token},
     Expecting_Operand},
    {Expecting_Source, Inline_Event,
     {Insert_Source_Node, Ready_For_Op2_Field, Get_Template_Token},
     Expecting_Terminator},
    {Expecting_Source, Every_Other_Event,
     {Rewind_To_Same_Token, Get_Expression_Token},
     Expecting_Operand},

    // After-Save-Locator
    {After_Save_Locator, As_Event,
     {Ready_For_Op2_Field, Get_Expression_Token},
     Expecting_Expression},
    {After_Save_Locator, End_Of_Line_Event,
     {Return_To_Root_Node, Commit_Memory_Allocations, Terminate_The_Program},
     After_Save_Locator},

    // After-For-Symbol
    {After_For_Symbol, As_Event,
     {Push_For_State, Ready_For_Op3_Field, Get_Expression_Token},
     Expecting_Name},
    {After_For_Symbol, By_Event,
     {Push_For_State, Ready_For_Format_Field, Get_Expression_Token},
     Expecting_Expression},
    {After_For_Symbol, End_Of_Line_Event,
     {Return_To_Root_Node, Commit_Memory_Allocations, Terminate_The_Program},
     After_For_Symbol},
    {After_For_Symbol, Where_Event,
     {Push_For_State, Ready_For_Pretty_Field, Get_Expression_Token},
     Expecting_Expression},

    // After-Sort-Symbol
    {After_Sort_Symbol, As_Event,
     {Push_Sort_State, Ready_For_Op3_Field, Get_Expression_Token},
     Expecting_Name},
    {After_Sort_Symbol, By_Event,
     {Push_Sort_State, Ready_For_Format_Field, Get_Expression_Token},
     Expecting_Expression},
    {After_Sort_Symbol, End_Of_Line_Event,
     {Return_To_Root_Node, Commit_Memory_Allocations, Terminate_The_Program},
     After_Sort_Symbol},

    // Expecting-End-Of-Line
    {Expecting_End_Of_Line, Comment_Event,
     {Commit_Memory_Allocations, Terminate_The_Program},
     Expecting_End_Of_Line},
    {Expecting_End_Of_Line, End_Of_Line_Event,
     {Commit_Memory_Allocations, Terminate_The_Program},
     Expecting_End_Of_Line},

    // After-Return-Point
    {After_Return_Point, Arguments_Event,
     {Get_Expression_Token},
     After_Argument},
    // After a substitution a bracketed name goes on, or ends with "]".
    {After_Return_Point, Bracketed_Identifier_Event,
     {Get_Bracketed_Identifier_Token},
     Inside_Bracketed_Name},
    {After_Return_Point, Call_Event,
     {Return_One_More, Get_Expression_Token},
     After_Operand},
    {After_Return_Point, Continue_Attribute_Event,
     {Get_Expression_Token},
     After_Member},
    {After_Return_Point, Continue_Scope_Event,
     {Get_Expression_Token},
     After_Locator_Name},
    {After_Return_Point, Continue_Scope_Or_Attribute_Event,
     {Get_Expression_Token},
     After_First_Name},
    {After_Return_Point, Define_Event,
     {Return_One_More, Get_Script_Token},
     Expecting_Assignment},
    {After_Return_Point, Empty_Stack_Event,
     {Return_To_Root_Node, Get_Expression_Token},
     Expecting_End_Of_Line},
    {After_Return_Point, Expression_Event,
     {Expect_End_Of_Line, Return_To_Root_Node, Error_If_Empty_Expression, Commit_Memory_Allocations,
      Terminate_The_Program},
     After_Return_Point},
    {After_Return_Point, For_Event,
     {Return_One_More, Get_Script_Token},
     After_For_Symbol},
    {After_Return_Point, Identifier_Event,
     {Get_Expression_Token},
     Inside_Name},
    {After_Return_Point, Implicit_Assign_Or_Invoke_Event,
     {Return_One_More, Get_Script_Token},
     After_Command_Name},
    {After_Return_Point, Invoke_Event,
     {Return_One_More, Get_Expression_Token},
     After_Invoke_Name},
    {After_Return_Point, Load_Event,
     {Return_One_More, Return_One_More, Get_Script_Token},
     Expecting_Clause},
    {After_Return_Point, Locator_Event,
     {Return_One_More, Get_Script_Token},
     Expecting_Clause},
    {After_Return_Point, Macro_Event,
     {Return_One_More, Get_Expression_Token},
     After_Macro_Name},
    {After_Return_Point, Modifier_Event,
     {Get_Modifier_Token},
     Inside_Modifier},
    {After_Return_Point, Operand_Event,
     {Return_To_Operator, Get_Expression_Token},
     After_Operand},
    {After_Return_Point, Quoted_Event,
     {Get_Quoted_Token},
     Inside_String},
    {After_Return_Point, Save_Event,
     {Return_One_More, Get_Script_Token},
     After_Save_Locator},
    {After_Return_Point, Simple_Operand_Event,
     {Return_To_Operator, Get_Expression_Token},
     After_Simple_Operand},
    {After_Return_Point, Sort_Event,
     {Return_One_More, Get_Script_Token},
     After_Sort_Symbol},
    {After_Return_Point, Substitute_Event,
     {Return_One_More, Get_Modifier_Token},
     After_Substitution},
    {After_Return_Point, Text_Event,
     {Get_Template_Token},
     Expecting_Template_Text},
    {After_Return_Point, Xml_Event,
     {Ready_For_Op1_Field, Get_Script_Token},
     Expecting_Source},

    // Defaults
    {Defaults, Internal_Error_Event,
     {Signal_Internal_Error, Rollback_Memory_Allocations, Terminate_The_Program},
     Defaults},
    {Defaults, End_Of_File_Event,
     {Signal_Unexpected_End_Of_File, Rollback_Memory_Allocations, Terminate_The_Program},
     Defaults},
    {Defaults, Error_Event,
     {Rollback_Memory_Allocations, Terminate_The_Program},
     Defaults},
    {Defaults, Every_Other_Event,
     {Signal_Invalid_Token, Rollback_Memory_Allocations, Terminate_The_Program},
     Defaults},
};
// clang-format on

// The common rows a state takes, and the reader they run.
enum : unsigned {
    // The flags are single bits, so that a state can take any mix of them: After_Sign has 1 + 4 =
    // 5, Expecting_Command 2 + 8 = 10. This one must stay off where a blank means something.
    // Inside_Name has no common rows at all, so a blank there falls to its "any other event" row
    // and ends the name. Inside_String, After_Substitution and Inside_Modifier are listed without
    // it too.
    SPACES_STAY = 1,    // Spaces-Event: read on
    // Goes together with COMMENT_ENTERS: each state below that can enter a comment has this flag
    // as well. Without it the Return-Event would fall to the state's "any other event" row, which
    // in After_Number would end the number merely because a comment followed it, and a state
    // without such a row would have no row for the event.
    RETURN_STAYS = 2,   // Return-Event (after a comment): read on
    EXTEND_READS = 4,   // Extend-Event: read the next line, then read on
    COMMENT_ENTERS = 8, // Open-Comment-Event: enter Inside-Comment
    // The four bits together give 1 + 2 + 4 + 8 = 15. A fifth common row would need the value 16,
    // a place in this sum if the ordinary states are to take it, and a block of its own in
    // expand_rows, since a bit that is not tested there adds no row and gives no error.
    ALL_COMMON = SPACES_STAY | RETURN_STAYS | EXTEND_READS | COMMENT_ENTERS,
};
// One entry of the table below: which common rows a state gets and how it reads on. The entries
// are filled by position, so the order of the fields must not change without them. Nine states
// have no entry and so get no common rows: Before_Parsing, Expecting_Template_Text,
// Expecting_Terminator, Inside_Comment, Inside_Name, Expecting_Bracketed_Text,
// Inside_Bracketed_Name, After_Return_Point and Defaults.
struct common_rows {
    // Each state may appear once at most. expand_rows goes through the whole table for every state
    // and doesn't stop at the first match, so a second entry with the same flag would put a second
    // row for the same state and event.
    State state;
    // A sum of the flags above. It is a plain unsigned because joining two flags with "|" gives an
    // unsigned, which does not turn back into an enum without a cast. Zero would be harmless but
    // pointless, as the entry would then add nothing.
    unsigned rows;
    // Must be the same reader that the rows leading into the state end with, or the token after a
    // blank would be read by other rules than the token before it. Expecting_Clause is entered
    // with Get_Script_Token, for example, and its entry names that one; Inside_String has
    // Get_Quoted_Token. The row that enters a comment does not use this field.
    Module reader;
};

// clang-format off
constexpr common_rows commons[] = {
    {Expecting_Operand,          ALL_COMMON,                  Get_Expression_Token},
    {Expecting_Expression,       ALL_COMMON,                  Get_Expression_Token},
    {After_Sign,                 SPACES_STAY | EXTEND_READS,  Get_Expression_Token},
    {After_Sign_And_Period,      SPACES_STAY | EXTEND_READS,  Get_Expression_Token},
    {After_Period,               SPACES_STAY | EXTEND_READS,  Get_Expression_Token},
    {After_Number,               ALL_COMMON,                  Get_Expression_Token},
    {After_Number_And_Period,    SPACES_STAY | EXTEND_READS,  Get_Expression_Token},
    {Inside_String,              EXTEND_READS,                Get_Quoted_Token},
    {Expecting_Template_Number,  ALL_COMMON,                  Get_Expression_Token},
    {Expecting_Signed_Number,    ALL_COMMON,                  Get_Expression_Token},
    {Expecting_Name,             ALL_COMMON,                  Get_Expression_Token},
    {Expecting_Attribute_Name,   ALL_COMMON,                  Get_Expression_Token},
    {Expecting_Locator,          ALL_COMMON,                  Get_Expression_Token},
    {Expecting_Optional_Locator, ALL_COMMON,                  Get_Expression_Token},
    {After_Locator_Name,         ALL_COMMON,                  Get_Expression_Token},
    {After_First_Name,           ALL_COMMON,                  Get_Expression_Token},
    {Expecting_Symbol,           ALL_COMMON,                  Get_Expression_Token},
    {After_Member,               ALL_COMMON,                  Get_Expression_Token},
    {After_Operand,              ALL_COMMON,                  Get_Expression_Token},
    {After_Simple_Operand,       ALL_COMMON,                  Get_Expression_Token},
    {After_Argument,             ALL_COMMON,                  Get_Expression_Token},
    {After_Substitution,         EXTEND_READS,                Get_Modifier_Token},
    {Inside_Modifier,            EXTEND_READS,                Get_Modifier_Token},
    {Expecting_Command,          RETURN_STAYS | COMMENT_ENTERS, Get_Script_Command_Token},
    {After_Command_Name,         ALL_COMMON,                  Get_Script_Token},
    {Expecting_Assignment,       ALL_COMMON,                  Get_Script_Token},
    {After_Macro_Name,           ALL_COMMON,                  Get_Expression_Token},
    {Expecting_Parameter,        ALL_COMMON,                  Get_Expression_Token},
    {After_Parameter,            ALL_COMMON,                  Get_Expression_Token},
    {Expecting_Next_Parameter,   ALL_COMMON,                  Get_Expression_Token},
    {After_Invoke_Name,          ALL_COMMON,                  Get_Expression_Token},
    {Expecting_Clause,           ALL_COMMON,                  Get_Script_Token},
    {Expecting_Source,           ALL_COMMON,                  Get_Script_Token},
    {After_Save_Locator,         ALL_COMMON,                  Get_Script_Token},
    {After_For_Symbol,           ALL_COMMON,                  Get_Script_Token},
    {After_Sort_Symbol,          ALL_COMMON,                  Get_Script_Token},
    {Expecting_End_Of_Line,      ALL_COMMON,                  Get_Expression_Token},
};
// clang-format on

// Events that no state's "any other event" row takes.
constexpr bool held_by_defaults(int event) {
    // An "any other event" row often climbs the tree, rewinds and pops a return point, which is
    // wrong once an error is raised or the input has ended. Leaving these three out of the fill
    // means that Defaults takes them, whose rows roll the allocations back and terminate. The test
    // covers the fill alone: a row written out for one of them is still put, as the
    // End_Of_File_Event row of Before_Parsing is. A state that writes none simply has no row for
    // them.
    return event == Error_Event || event == Internal_Error_Event || event == End_Of_File_Event;
}

// Puts the expanded rows into out (when given) and returns their number.
constexpr int expand_rows(Row *out) {
    // Serves both as the number of rows so far and as the index where the next one goes, so the
    // rows lie without gaps from 0 on.
    int count = 0;
    // Every row of the finished table goes through here, in the counting pass and in the filling
    // pass alike. The two passes must put the same number of rows, as the first one sets the
    // length of the array that the second one fills, so nothing else in this function may depend
    // on whether out is given.
    auto put = [&](const Row &row) {
        // A null out is the counting pass, which has no array yet. The index needs no check of its
        // own: the array is as long as the count of the first pass, and as the compiler runs this
        // to build a constant, a write beyond the end would stop the compilation.
        if (out) out[count] = row;
        // Stands outside the test for out on purpose. If it counted stored rows alone, the first
        // pass would return 0 and the array would be made without any elements.
        count++;
    };
    // Going state by state puts all rows of a state next to each other, in the order of
    // ZGPARS_STATES, wherever they stand in written_rows. Within a state the order is the written
    // rows, then the common rows, then the fill for the events that are left. The compiler does
    // all of this, twice over, so the cost of scanning both tables again for each state falls on
    // the build and not on a parse.
    for (int state = 0; state < dialog::nbr_states; state++) {
        // Says for each event whether this state already has a row for it. Being declared inside
        // the loop, it starts all false again for every state; what one state lists must not keep
        // an event from the next one's fill. It is read by the fill alone, so for a state without
        // an "any other event" row the marks have no effect.
        bool listed[dialog::nbr_events] = {};
        // The row is held back here and not put at once, because which events it stands for is
        // known after the written and the common rows are through. It may therefore stand anywhere
        // among its state's rows. Should a state have two of them, the later one would replace the
        // earlier without a warning.
        const Row *any_other = nullptr;
        // Sorts each written row into one of three cases: a row of another state is skipped, the
        // "any other event" row of an ordinary state is held back for the fill, and the rest is
        // put as it stands. Defaults is the exception in the second case: its own such row is kept
        // as written. For After_Sign the rows for Number_Event and Period_Event are put and the
        // third one is held.
        for (const Row &row : written_rows)
            if (row.state != state)
                continue;
            else if (row.event == Every_Other_Event && state != Defaults)
                any_other = &row;
            else {
                // The Defaults row with Every_Other_Event also passes here, so in the finished
                // table Defaults is the one state that still has that marker. Elsewhere it has
                // been replaced by rows for real events. Nothing here looks for doubles: two
                // written rows with the same state and event would both be put.
                put(row);
                // The test keeps the marker from being used as an index, since Every_Other_Event
                // is not one of the events in ZGPARS_EVENTS that the array is there for. It can
                // arrive here for Defaults, whose row is put unexpanded.
                if (row.event != Every_Other_Event) listed[row.event] = true;
            }
        // Has to run after the written rows and before the fill. The common rows are not compared
        // with the written ones, so a state that writes its own row for one of these four events
        // must leave the matching flag off, or the table holds two rows for the same state and
        // event. No state does both today: the one written row for any of the four is the
        // Extend_Event row of Expecting_Template_Text, which has no entry in commons.
        for (const common_rows &common : commons) {
            // A state without an entry passes over the whole table and gets nothing from it, which
            // is how Inside_Name and the bracketed names come to treat a blank as something other
            // than padding.
            if (common.state != state) continue;
            // The loop counter is an int, which does not turn into a State by itself, so the rows
            // below are built from the entry's own field. Three of the four use it as the next
            // state as well, which keeps the dialog where it is.
            const State here = common.state;
            // Each flag is tested by itself, so an entry adds from one to four rows. After_Sign
            // has the value 5: 5 & 1 and 5 & 4 are not zero, 5 & 2 and 5 & 8 are, and it gets the
            // blank row and the line row alone. An entry with ALL_COMMON gets all four.
            if (common.rows & SPACES_STAY) {
                // The reader is the one module, and the next state is the same state, so a blank
                // inserts no node, moves no cursor and pushes or pops no return point.
                put({here, Spaces_Event, {common.reader}, here});
                // Without this mark the fill would put a second row for the blank. In
                // After_Operand that second row would return to the expression and pop, so that "a
                // + b" could end at the blank after the a.
                listed[Spaces_Event] = true;
            }
            // Expecting_Command is the one entry that takes this flag without the blank row: its
            // value is 10, and 10 & 2 is 2 while 10 & 1 is 0.
            if (common.rows & RETURN_STAYS) {
                // When the comment closes, Inside_Comment runs Dialog_Return and no reader, so
                // nothing has been read yet beyond the comment. This row fetches that token, with
                // the reader of the state that the comment interrupted and not with
                // Get_Comment_Token.
                put({here, Return_Event, {common.reader}, here});
                // Keeps the return from a comment out of the fill. Otherwise After_First_Name, for
                // one, would also have a row that finishes the name on coming back, and a period
                // after the comment would no longer join it.
                listed[Return_Event] = true;
            }
            // The states after a sign or a period take this row although they take no comments: 5
            // & 4 is 4. A "\" between a sign and its number therefore leaves the sign saved and
            // the state unchanged, and the number on the next line still gets the sign.
            if (common.rows & EXTEND_READS) {
                // The line has to be read first, as the reader is to take its token from the new
                // line. The written rows keep the same order where a construct runs over the end
                // of a line: Inside_String and Inside_Comment both run Read_Script_Line before
                // their reader.
                put({here, Extend_Event, {Read_Script_Line, common.reader}, here});
                // Matters most where the "any other event" row closes something. Inside_Modifier
                // would otherwise also have a row that takes the "\" as the end of the modifier
                // and goes to After_Substitution.
                listed[Extend_Event] = true;
            }
            if (common.rows & COMMENT_ENTERS) {
                // The one common row that leaves its state. It names Get_Comment_Token and not the
                // entry's reader, because the token it fetches is for Inside_Comment, which reads
                // on with that module over as many lines as the comment has. Dialog_Call goes with
                // the Dialog_Return that Inside_Comment runs at the end of the comment; the
                // Return-Event row above then reads on. A state that took this row without that
                // one would enter comments but have no row of its own for coming back.
                put({here, Open_Comment_Event, {Get_Comment_Token, Dialog_Call}, Inside_Comment});
                listed[Open_Comment_Event] = true;
            }
        }
        // Replaces the held row by one row for each event that is not yet listed and not held by
        // Defaults, all with the same modules and the same next state. For After_Sign, of the 88
        // events in ZGPARS_EVENTS two are written, two are common and three are held, so 81 are
        // filled in and the state has 85 rows. A state without a held row, such as
        // Expecting_Operand, is not filled: it requires an operand, whereas Expecting_Expression
        // has the row and may also end empty.
        if (any_other)
            for (int event = 0; event < dialog::nbr_events; event++)
                if (!listed[event] && !held_by_defaults(event))
                    put({any_other->state, static_cast<Event>(event), any_other->modules,
                         any_other->next});
    }
    // The counting pass needs this value as the length of the array. The filling pass returns the
    // same number, which then has no further use.
    return count;
}

// The first call of expand_rows stands in the return type, where the length must be a constant; so
// written_rows, commons and all that expand_rows calls have to be constexpr. Nobody keeps a number
// of rows by hand: a row, a flag or an event added above changes the length by itself. A
// std::array is used because a function cannot return a built-in array.
constexpr std::array<Row, expand_rows(nullptr)> make_rows() {
    // The braces give every element a value before any row is written, as a constant may not hold
    // elements that were never set. None of these first values remains, because the length is
    // exactly the number of rows that the next step puts.
    std::array<Row, expand_rows(nullptr)> rows{};
    // The second pass runs the same steps with a place to write to. Its result is not used, being
    // the length that the array already has.
    expand_rows(rows.data());
    return rows;
}

// The expanded table, worked out by the compiler, so that no parse spends time on expanding rows.
// It is a named constant because the template below takes it as its argument, for which its
// contents must be known while compiling. The rows are grouped by state, and the "any other event"
// rows are gone from every state but Defaults.
constexpr auto rows = make_rows();
// A reference to the form made from the expanded rows, so nothing is copied here. As a constexpr
// reference it has to name an object that lives as long as the program. The names stand in an
// unnamed namespace, so each source file that includes this header gets its own rows and its own
// reference. Changes belong in written_rows or commons, from which both are made again at the next
// build.
constexpr const STANDALONE_DIALOG &tables = utl::dialog_standalone_form<rows>;

} // namespace zgpars_dlg
} // namespace
} // namespace zgpars
