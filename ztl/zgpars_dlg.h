// The ZTL parser's dialog, run by zgpars's own driver loop. The rows are
// written as the state table reads; each state's common rows (blanks and a
// returning comment read the next token, a "\" at the end of the line reads
// the next line, "/*" enters a comment) are a flag set, and a state's
// "any other event" row takes every event the state does not list. Error,
// internal-error and end-of-file events always go to Defaults.
#pragma once

#include <array>

#include "utl/utldlg.h"

#define ZGPARS_STATES(X)                                                                           \
    X(Before_Parsing, "Before-Parsing")                                                            \
    X(Expecting_Template_Text, "Expecting-Template-Text")                                          \
    X(Expecting_Terminator, "Expecting-Terminator")                                                \
    X(Expecting_Operand, "Expecting-Operand")                                                      \
    X(After_Sign, "After-Sign")                                                                    \
    X(After_Sign_And_Period, "After-Sign-And-Period")                                              \
    X(After_Period, "After-Period")                                                                \
    X(After_Number, "After-Number")                                                                \
    X(After_Number_And_Period, "After-Number-And-Period")                                          \
    X(Expecting_Expression, "Expecting-Expression")                                                \
    X(Inside_Comment, "Inside-Comment")                                                            \
    X(Inside_String, "Inside-String")                                                              \
    X(Expecting_Template_Number, "Expecting-Template-Number")                                      \
    X(Expecting_Signed_Number, "Expecting-Signed-Number")                                          \
    X(Expecting_Name, "Expecting-Name")                                                            \
    X(Expecting_Attribute_Name, "Expecting-Attribute-Name")                                        \
    X(Inside_Name, "Inside-Name")                                                                  \
    X(Expecting_Bracketed_Text, "Expecting-Bracketed-Text")                                        \
    X(Inside_Bracketed_Name, "Inside-Bracketed-Name")                                              \
    X(Expecting_Locator, "Expecting-Locator")                                                      \
    X(Expecting_Optional_Locator, "Expecting-Optional-Locator")                                    \
    X(After_Locator_Name, "After-Locator-Name")                                                    \
    X(After_First_Name, "After-First-Name")                                                        \
    X(Expecting_Symbol, "Expecting-Symbol")                                                        \
    X(After_Member, "After-Member")                                                                \
    X(After_Operand, "After-Operand")                                                              \
    X(After_Simple_Operand, "After-Simple-Operand")                                                \
    X(After_Argument, "After-Argument")                                                            \
    X(After_Substitution, "After-Substitution")                                                    \
    X(Inside_Modifier, "Inside-Modifier")                                                          \
    X(Expecting_Command, "Expecting-Command")                                                      \
    X(After_Command_Name, "After-Command-Name")                                                    \
    X(Expecting_Assignment, "Expecting-Assignment")                                                \
    X(After_Macro_Name, "After-Macro-Name")                                                        \
    X(Expecting_Parameter, "Expecting-Parameter")                                                  \
    X(After_Parameter, "After-Parameter")                                                          \
    X(Expecting_Next_Parameter, "Expecting-Next-Parameter")                                        \
    X(After_Invoke_Name, "After-Invoke-Name")                                                      \
    X(Expecting_Clause, "Expecting-Clause")                                                        \
    X(Expecting_Source, "Expecting-Source")                                                        \
    X(After_Save_Locator, "After-Save-Locator")                                                    \
    X(After_For_Symbol, "After-For-Symbol")                                                        \
    X(After_Sort_Symbol, "After-Sort-Symbol")                                                      \
    X(Expecting_End_Of_Line, "Expecting-End-Of-Line")                                              \
    X(After_Return_Point, "After-Return-Point")                                                    \
    X(Defaults, "Defaults")

#define ZGPARS_EVENTS(X)                                                                           \
    X(Abort_Event, "Abort-Event")                                                                  \
    X(After_Event, "After-Event")                                                                  \
    X(Append_Event, "Append-Event")                                                                \
    X(Arguments_Event, "Arguments-Event")                                                          \
    X(As_Event, "As-Event")                                                                        \
    X(Assign_Event, "Assign-Event")                                                                \
    X(Before_Event, "Before-Event")                                                                \
    X(Bracketed_Identifier_Event, "Bracketed-Identifier-Event")                                    \
    X(By_Event, "By-Event")                                                                        \
    X(Call_Event, "Call-Event")                                                                    \
    X(Close_Event, "Close-Event")                                                                  \
    X(Close_Bracket_Event, "Close-Bracket-Event")                                                  \
    X(Close_Comment_Event, "Close-Comment-Event")                                                  \
    X(Comment_Event, "Comment-Event")                                                              \
    X(Continue_Attribute_Event, "Continue-Attribute-Event")                                        \
    X(Continue_Scope_Event, "Continue-Scope-Event")                                                \
    X(Continue_Scope_Or_Attribute_Event, "Continue-Scope-Or-Attribute-Event")                      \
    X(Copy_Event, "Copy-Event")                                                                    \
    X(Default_Event, "Default-Event")                                                              \
    X(Define_Event, "Define-Event")                                                                \
    X(Delete_Event, "Delete-Event")                                                                \
    X(Direct_Event, "Direct-Event")                                                                \
    X(Echo_Event, "Echo-Event")                                                                    \
    X(Else_Event, "Else-Event")                                                                    \
    X(Elsif_Event, "Elsif-Event")                                                                  \
    X(Empty_Stack_Event, "Empty-Stack-Event")                                                      \
    X(End_For_Event, "End-For-Event")                                                              \
    X(End_Function_Event, "End-Function-Event")                                                    \
    X(End_If_Event, "End-If-Event")                                                                \
    X(End_Macro_Event, "End-Macro-Event")                                                          \
    X(End_New_Event, "End-New-Event")                                                              \
    X(End_Of_File_Event, "End-Of-File-Event")                                                      \
    X(End_Of_Line_Event, "End-Of-Line-Event")                                                      \
    X(End_Template_Event, "End-Template-Event")                                                    \
    X(End_While_Event, "End-While-Event")                                                          \
    X(Error_Event, "Error-Event")                                                                  \
    X(Expression_Event, "Expression-Event")                                                        \
    X(Extend_Event, "Extend-Event")                                                                \
    X(For_Event, "For-Event")                                                                      \
    X(From_Event, "From-Event")                                                                    \
    X(Function_Event, "Function-Event")                                                            \
    X(Identifier_Event, "Identifier-Event")                                                        \
    X(If_Event, "If-Event")                                                                        \
    X(Implicit_Assign_Or_Invoke_Event, "Implicit-Assign-Or-Invoke-Event")                          \
    X(Include_Event, "Include-Event")                                                              \
    X(Inline_Event, "Inline-Event")                                                                \
    X(Internal_Error_Event, "Internal-Error-Event")                                                \
    X(Invoke_Event, "Invoke-Event")                                                                \
    X(Javascript_Event, "Javascript-Event")                                                        \
    X(Last_Event, "Last-Event")                                                                    \
    X(Literal_Event, "Literal-Event")                                                              \
    X(Load_Event, "Load-Event")                                                                    \
    X(Locator_Event, "Locator-Event")                                                              \
    X(Macro_Event, "Macro-Event")                                                                  \
    X(Member_Event, "Member-Event")                                                                \
    X(Modifier_Event, "Modifier-Event")                                                            \
    X(Move_Event, "Move-Event")                                                                    \
    X(New_Event, "New-Event")                                                                      \
    X(Next_Event, "Next-Event")                                                                    \
    X(Next_Argument_Event, "Next-Argument-Event")                                                  \
    X(No_Bracket_Event, "No-Bracket-Event")                                                        \
    X(Number_Event, "Number-Event")                                                                \
    X(Open_Event, "Open-Event")                                                                    \
    X(Open_Bracket_Event, "Open-Bracket-Event")                                                    \
    X(Open_Comment_Event, "Open-Comment-Event")                                                    \
    X(Operand_Event, "Operand-Event")                                                              \
    X(Operator_Event, "Operator-Event")                                                            \
    X(Other_Event, "Other-Event")                                                                  \
    X(Output_Event, "Output-Event")                                                                \
    X(Period_Event, "Period-Event")                                                                \
    X(Quote_Event, "Quote-Event")                                                                  \
    X(Quoted_Event, "Quoted-Event")                                                                \
    X(Return_Event, "Return-Event")                                                                \
    X(Save_Event, "Save-Event")                                                                    \
    X(Script_Event, "Script-Event")                                                                \
    X(Sign_Event, "Sign-Event")                                                                    \
    X(Simple_Operand_Event, "Simple-Operand-Event")                                                \
    X(Sort_Event, "Sort-Event")                                                                    \
    X(Spaces_Event, "Spaces-Event")                                                                \
    X(Substitute_Event, "Substitute-Event")                                                        \
    X(Template_Event, "Template-Event")                                                            \
    X(Text_Event, "Text-Event")                                                                    \
    X(To_Event, "To-Event")                                                                        \
    X(Unary_Operator_Event, "Unary-Operator-Event")                                                \
    X(Where_Event, "Where-Event")                                                                  \
    X(While_Event, "While-Event")                                                                  \
    X(Xml_Event, "Xml-Event")                                                                      \
    X(Ztl_Event, "Ztl-Event")

#define ZGPARS_MODULES(X)                                                                          \
    X(Get_Template_Token, "Get-Template-Token", get_template_token)                                \
    X(Get_Script_Command_Token, "Get-Script-Command-Token", get_script_command_token)              \
    X(Get_Expression_Token, "Get-Expression-Token", get_expression_token)                          \
    X(Get_Script_Token, "Get-Script-Token", get_script_token)                                      \
    X(Get_Bracketed_Identifier_Token, "Get-Bracketed-Identifier-Token",                            \
      get_bracketed_identifier_token)                                                              \
    X(Get_Quoted_Token, "Get-Quoted-Token", get_quoted_token)                                      \
    X(Get_Modifier_Token, "Get-Modifier-Token", get_modifier_token)                                \
    X(Get_Comment_Token, "Get-Comment-Token", get_comment_token)                                   \
    X(Read_Script_Line, "Read-Script-Line", read_script_line)                                      \
    X(Generate_Script_Exception, "Generate-Script-Exception", generate_script_exception)           \
    X(Generate_Comment_Exception, "Generate-Comment-Exception", generate_comment_exception)        \
    X(Generate_Text_Exception, "Generate-Text-Exception", generate_text_exception)                 \
    X(Insert_Comment_Node, "Insert-Comment-Node", insert_comment_node)                             \
    X(Insert_Substitute_Node, "Insert-Substitute-Node", insert_substitute_node)                    \
    X(Insert_Literal_Node, "Insert-Literal-Node", insert_literal_node)                             \
    X(Insert_Number_Node, "Insert-Number-Node", insert_number_node)                                \
    X(Insert_Symbol_Node, "Insert-Symbol-Node", insert_symbol_node)                                \
    X(Insert_Unknown_Operand_Node, "Insert-Unknown-Operand-Node", insert_unknown_operand_node)     \
    X(Insert_Output_Node, "Insert-Output-Node", insert_output_node)                                \
    X(Insert_Append_Node, "Insert-Append-Node", insert_append_node)                                \
    X(Insert_Close_Node, "Insert-Close-Node", insert_close_node)                                   \
    X(Insert_If_Node, "Insert-If-Node", insert_if_node)                                            \
    X(Insert_Elsif_Node, "Insert-Elsif-Node", insert_elsif_node)                                   \
    X(Insert_Else_Node, "Insert-Else-Node", insert_else_node)                                      \
    X(Insert_End_If_Node, "Insert-End-If-Node", insert_end_if_node)                                \
    X(Insert_For_Node, "Insert-For-Node", insert_for_node)                                         \
    X(Insert_End_For_Node, "Insert-End-For-Node", insert_end_for_node)                             \
    X(Insert_New_Node, "Insert-New-Node", insert_new_node)                                         \
    X(Insert_End_New_Node, "Insert-End-New-Node", insert_end_new_node)                             \
    X(Insert_Delete_Node, "Insert-Delete-Node", insert_delete_node)                                \
    X(Insert_Move_Node, "Insert-Move-Node", insert_move_node)                                      \
    X(Insert_Copy_Node, "Insert-Copy-Node", insert_copy_node)                                      \
    X(Insert_While_Node, "Insert-While-Node", insert_while_node)                                   \
    X(Insert_End_While_Node, "Insert-End-While-Node", insert_end_while_node)                       \
    X(Insert_Next_Node, "Insert-Next-Node", insert_next_node)                                      \
    X(Insert_Last_Node, "Insert-Last-Node", insert_last_node)                                      \
    X(Insert_Macro_Node, "Insert-Macro-Node", insert_macro_node)                                   \
    X(Insert_End_Macro_Node, "Insert-End-Macro-Node", insert_end_macro_node)                       \
    X(Insert_Function_Node, "Insert-Function-Node", insert_function_node)                          \
    X(Insert_End_Function_Node, "Insert-End-Function-Node", insert_end_function_node)              \
    X(Insert_Call_Node, "Insert-Call-Node", insert_call_node)                                      \
    X(Insert_Ztl_Node, "Insert-Ztl-Node", insert_ztl_node)                                         \
    X(Insert_Direct_Node, "Insert-Direct-Node", insert_direct_node)                                \
    X(Insert_Xml_Node, "Insert-Xml-Node", insert_xml_node)                                         \
    X(Insert_Javascript_Node, "Insert-Javascript-Node", insert_javascript_node)                    \
    X(Insert_Source_Node, "Insert-Source-Node", insert_source_node)                                \
    X(Insert_Template_Node, "Insert-Template-Node", insert_template_node)                          \
    X(Insert_End_Template_Node, "Insert-End-Template-Node", insert_end_template_node)              \
    X(Insert_Echo_Node, "Insert-Echo-Node", insert_echo_node)                                      \
    X(Insert_Abort_Node, "Insert-Abort-Node", insert_abort_node)                                   \
    X(Insert_Define_Node, "Insert-Define-Node", insert_define_node)                                \
    X(Insert_Save_Node, "Insert-Save-Node", insert_save_node)                                      \
    X(Insert_Sort_Node, "Insert-Sort-Node", insert_sort_node)                                      \
    X(Insert_Text_Node, "Insert-Text-Node", insert_text_node)                                      \
    X(Insert_Empty_Text_Node, "Insert-Empty-Text-Node", insert_empty_text_node)                    \
    X(Insert_Spaces_Only_Node, "Insert-Spaces-Only-Node", insert_spaces_only_node)                 \
    X(Insert_Empty_Node_If_Needed, "Insert-Empty-Node-If-Needed", insert_empty_node_if_needed)     \
    X(Insert_Unary_Operator_Node, "Insert-Unary-Operator-Node", insert_unary_operator_node)        \
    X(Insert_Operator_Node, "Insert-Operator-Node", insert_operator_node)                          \
    X(Insert_Member_Node, "Insert-Member-Node", insert_member_node)                                \
    X(Ready_For_Op1_Field, "Ready-For-Op1-Field", ready_for_op1_field)                             \
    X(Ready_For_Op2_Field, "Ready-For-Op2-Field", ready_for_op2_field)                             \
    X(Ready_For_Op3_Field, "Ready-For-Op3-Field", ready_for_op3_field)                             \
    X(Ready_For_Pretty_Field, "Ready-For-Pretty-Field", ready_for_pretty_field)                    \
    X(Ready_For_Format_Field, "Ready-For-Format-Field", ready_for_format_field)                    \
    X(Ready_For_Modifier_Field, "Ready-For-Modifier-Field", ready_for_modifier_field)              \
    X(Move_Op1_To_Op2, "Move-Op1-To-Op2", move_op1_to_op2)                                         \
    X(Change_Operand_To_Symbol_Node, "Change-Operand-To-Symbol-Node",                              \
      change_operand_to_symbol_node)                                                               \
    X(Change_To_Call_Node, "Change-To-Call-Node", change_to_call_node)                             \
    X(Copy_The_Operator, "Copy-The-Operator", copy_the_operator)                                   \
    X(Save_The_Sign, "Save-The-Sign", save_the_sign)                                               \
    X(Restore_The_Sign, "Restore-The-Sign", restore_the_sign)                                      \
    X(Set_Extend_Flag, "Set-Extend-Flag", set_extend_flag)                                         \
    X(Set_Line_Break_Flag, "Set-Line-Break-Flag", set_line_break_flag)                             \
    X(Count_Token_Length, "Count-Token-Length", count_token_length)                                \
    X(Count_Spaces_And_Token_Length, "Count-Spaces-And-Token-Length",                              \
      count_spaces_and_token_length)                                                               \
    X(Add_One_Bracket, "Add-One-Bracket", add_one_bracket)                                         \
    X(Close_One_Bracket, "Close-One-Bracket", close_one_bracket)                                   \
    X(Return_One_More, "Return-One-More", return_one_more)                                         \
    X(Return_To_Root_Node, "Return-To-Root-Node", return_to_root_node)                             \
    X(Return_To_Operand, "Return-To-Operand", return_to_operand)                                   \
    X(Return_To_Expression, "Return-To-Expression", return_to_expression)                          \
    X(Return_To_Arguments, "Return-To-Arguments", return_to_arguments)                             \
    X(Return_To_Scope, "Return-To-Scope", return_to_scope)                                         \
    X(Return_To_Operator, "Return-To-Operator", return_to_operator)                                \
    X(Push_Expression_State, "Push-Expression-State", push_expression_state)                       \
    X(Push_Text_State, "Push-Text-State", push_text_state)                                         \
    X(Push_Substitute_State, "Push-Substitute-State", push_substitute_state)                       \
    X(Push_Operand_State, "Push-Operand-State", push_operand_state)                                \
    X(Push_Simple_Operand_State, "Push-Simple-Operand-State", push_simple_operand_state)           \
    X(Push_Bracketed_Identifier_State, "Push-Bracketed-Identifier-State",                          \
      push_bracketed_identifier_state)                                                             \
    X(Push_Continue_Attribute_State, "Push-Continue-Attribute-State",                              \
      push_continue_attribute_state)                                                               \
    X(Push_Continue_Scope_State, "Push-Continue-Scope-State", push_continue_scope_state)           \
    X(Push_Continue_Scope_Or_Attribute_State, "Push-Continue-Scope-Or-Attribute-State",            \
      push_continue_scope_or_attribute_state)                                                      \
    X(Push_Quoted_State, "Push-Quoted-State", push_quoted_state)                                   \
    X(Push_Identifier_State, "Push-Identifier-State", push_identifier_state)                       \
    X(Push_Call_State, "Push-Call-State", push_call_state)                                         \
    X(Push_Arguments_State, "Push-Arguments-State", push_arguments_state)                          \
    X(Push_Modifier_State, "Push-Modifier-State", push_modifier_state)                             \
    X(Push_Define_State, "Push-Define-State", push_define_state)                                   \
    X(Push_Macro_State, "Push-Macro-State", push_macro_state)                                      \
    X(Push_Invoke_State, "Push-Invoke-State", push_invoke_state)                                   \
    X(Push_Save_State, "Push-Save-State", push_save_state)                                         \
    X(Push_For_State, "Push-For-State", push_for_state)                                            \
    X(Push_Implicit_Assign_Or_Invoke_State, "Push-Implicit-Assign-Or-Invoke-State",                \
      push_implicit_assign_or_invoke_state)                                                        \
    X(Push_Locator_State, "Push-Locator-State", push_locator_state)                                \
    X(Push_Load_State, "Push-Load-State", push_load_state)                                         \
    X(Push_Xml_State, "Push-Xml-State", push_xml_state)                                            \
    X(Push_Sort_State, "Push-Sort-State", push_sort_state)                                         \
    X(Pop_Previous_State, "Pop-Previous-State", pop_previous_state)                                \
    X(Push_Quote_Character, "Push-Quote-Character", push_quote_character)                          \
    X(Rewind_To_Same_Token, "Rewind-To-Same-Token", rewind_to_same_token)                          \
    X(Dialog_Call, "Dialog-Call", dialog_call)                                                     \
    X(Dialog_Return, "Dialog-Return", dialog_return)                                               \
    X(Expect_End_Of_Line, "Expect-End-Of-Line", expect_end_of_line)                                \
    X(Error_If_Empty_Expression, "Error-If-Empty-Expression", error_if_empty_expression)           \
    X(Confirm_Modifier_Specified, "Confirm-Modifier-Specified", confirm_modifier_specified)        \
    X(Commit_Memory_Allocations, "Commit-Memory-Allocations", commit_memory_allocations)           \
    X(Rollback_Memory_Allocations, "Rollback-Memory-Allocations", rollback_memory_allocations)     \
    X(Signal_Invalid_Token, "Signal-Invalid-Token", signal_invalid_token)                          \
    X(Signal_Unexpected_End_Of_File, "Signal-Unexpected-End-Of-File",                              \
      signal_unexpected_end_of_file)                                                               \
    X(Signal_Internal_Error, "Signal-Internal-Error", signal_internal_error)                       \
    X(Terminate_The_Program, "Terminate-The-Program", terminate_the_program)

namespace zgpars {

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
    SPACES_STAY = 1,    // Spaces-Event: read on
    RETURN_STAYS = 2,   // Return-Event (after a comment): read on
    EXTEND_READS = 4,   // Extend-Event: read the next line, then read on
    COMMENT_ENTERS = 8, // Open-Comment-Event: enter Inside-Comment
    ALL_COMMON = SPACES_STAY | RETURN_STAYS | EXTEND_READS | COMMENT_ENTERS,
};
struct common_rows {
    State state;
    unsigned rows;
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
    return event == Error_Event || event == Internal_Error_Event || event == End_Of_File_Event;
}

// Puts the expanded rows into out (when given) and returns their number.
constexpr int expand_rows(Row *out) {
    int count = 0;
    auto put = [&](const Row &row) {
        if (out) out[count] = row;
        count++;
    };
    for (int state = 0; state < dialog::nbr_states; state++) {
        bool listed[dialog::nbr_events] = {};
        const Row *any_other = nullptr;
        for (const Row &row : written_rows)
            if (row.state != state)
                continue;
            else if (row.event == Every_Other_Event && state != Defaults)
                any_other = &row;
            else {
                put(row);
                if (row.event != Every_Other_Event) listed[row.event] = true;
            }
        for (const common_rows &common : commons) {
            if (common.state != state) continue;
            const State here = common.state;
            if (common.rows & SPACES_STAY) {
                put({here, Spaces_Event, {common.reader}, here});
                listed[Spaces_Event] = true;
            }
            if (common.rows & RETURN_STAYS) {
                put({here, Return_Event, {common.reader}, here});
                listed[Return_Event] = true;
            }
            if (common.rows & EXTEND_READS) {
                put({here, Extend_Event, {Read_Script_Line, common.reader}, here});
                listed[Extend_Event] = true;
            }
            if (common.rows & COMMENT_ENTERS) {
                put({here, Open_Comment_Event, {Get_Comment_Token, Dialog_Call}, Inside_Comment});
                listed[Open_Comment_Event] = true;
            }
        }
        if (any_other)
            for (int event = 0; event < dialog::nbr_events; event++)
                if (!listed[event] && !held_by_defaults(event))
                    put({any_other->state, static_cast<Event>(event), any_other->modules,
                         any_other->next});
    }
    return count;
}

constexpr std::array<Row, expand_rows(nullptr)> make_rows() {
    std::array<Row, expand_rows(nullptr)> rows{};
    expand_rows(rows.data());
    return rows;
}

constexpr auto rows = make_rows();
constexpr const STANDALONE_DIALOG &tables = utl::dialog_standalone_form<rows>;

} // namespace zgpars_dlg
} // namespace
} // namespace zgpars
