// The XML loader's dialog, run by utlxmll's own driver loop.
#pragma once

#include "utl/utldlg.h"

// A load starts in After_Init and waits in Expect_Top_Item for its first element. From there it
// moves between Inside_Tag, Inside_Content and After_Close until the outermost element is closed.
// Expect_Top_Item and Expect_More_Items differ in what the end of the text means: before any
// element it goes to Report_No_Xml and ends as an error, after at least one it ends the load
// normally. Checking_File serves the quick look at a file's first token and builds no tree.
// Defaults is not a stage of a load: no other state's row leads to it, and its rows answer events
// that the current state has no row for.
#define UTLXMLL_STATES(X)                                                                          \
    X(After_Init)                                                                                  \
    X(Expect_Top_Item)                                                                             \
    X(Inside_Tag)                                                                                  \
    X(Inside_Content)                                                                              \
    X(After_Close)                                                                                 \
    X(Expect_More_Items)                                                                           \
    X(Checking_File)                                                                               \
    X(Defaults)

// What an event means depends on the state. In "<a>x</a>" the first Close_Event comes in
// Inside_Tag and only ends the opening tag, while the second comes in Inside_Content and starts
// the closing tag, whose name must still be read and confirmed. Spaces_Event is skipped between
// top-level elements but collected inside an element, because only at its closing tag is it known
// whether the whole value was white space. Load_File_Event, Load_Text_Event and Check_File_Event
// each pick the first row of a run. Every_Other_Event, used under Defaults, has no entry here. A
// new event also needs a row in Checking_File, which answers each one by name.
#define UTLXMLL_EVENTS(X)                                                                          \
    X(Attribute_Event)                                                                             \
    X(Check_File_Event)                                                                            \
    X(Close_Event)                                                                                 \
    X(Comment_Event)                                                                               \
    X(Empty_Close_Event)                                                                           \
    X(End_Of_File_Event)                                                                           \
    X(Error_Event)                                                                                 \
    X(Item_Open_Event)                                                                             \
    X(Load_File_Event)                                                                             \
    X(Load_Text_Event)                                                                             \
    X(More_Items_Event)                                                                            \
    X(Open_Tag_Event)                                                                              \
    X(Processing_Event)                                                                            \
    X(Section_Event)                                                                               \
    X(Spaces_Event)                                                                                \
    X(Text_Event)                                                                                  \
    X(Top_Closed_Event)

// Each entry pairs the name used in the rows with the function that does the work. A list that
// carries on reading ends with the module that fetches the next token, and the next state decides
// which: Get_Tag_Token when it is Inside_Tag, Get_Content_Token otherwise. Expect_Name comes
// before Attach_New_Item or Confirm_Item_Name, which need the name, and Close_The_Item before
// Check_For_Open_Item, which looks at what is still open. Close_Xml_File also ends loads from
// memory, so it must accept that no file is open. Free_Partial_Xml_Tree can likewise follow a
// failed opening, before Initialise_Xml_Tree has run.
#define UTLXMLL_MODULES(X)                                                                         \
    X(Open_Xml_File, open_xml_file)                                                                \
    X(Initialise_Xml_Tree, initialise_xml_tree)                                                    \
    X(Get_Content_Token, get_content_token)                                                        \
    X(Get_Tag_Token, get_tag_token)                                                                \
    X(Expect_Name, expect_name)                                                                    \
    X(Attach_New_Item, attach_new_item)                                                            \
    X(Note_Top_Level_Item, note_top_level_item)                                                    \
    X(Expect_Equals_Token, expect_equals_token)                                                    \
    X(Expect_Close, expect_close)                                                                  \
    X(Expect_Literal, expect_literal)                                                              \
    X(Attach_New_Attribute, attach_new_attribute)                                                  \
    X(Collect_Item_Value, collect_item_value)                                                      \
    X(Confirm_Item_Name, confirm_item_name)                                                        \
    X(Remove_Values_If_All_White_Space, remove_values_if_all_white_space)                          \
    X(Close_The_Item, close_the_item)                                                              \
    X(Check_For_Open_Item, check_for_open_item)                                                    \
    X(Expect_End_Of_File, expect_end_of_file)                                                      \
    X(Skip_Rest_Of_Processing, skip_rest_of_processing)                                            \
    X(Skip_Rest_Of_Comment, skip_rest_of_comment)                                                  \
    X(Skip_Rest_Of_Section, skip_rest_of_section)                                                  \
    X(Skip_Spaces, skip_spaces)                                                                    \
    X(Report_No_Xml, report_no_xml)                                                                \
    X(Unexpected_Token_Error, unexpected_token_error)                                              \
    X(Close_Xml_File, close_xml_file)                                                              \
    X(Free_Partial_Xml_Tree, free_partial_xml_tree)                                                \
    X(Return_Error_Feedback, return_error_feedback)                                                \
    X(Terminate_The_Program, terminate_the_program)

// The declaration must stand before the rows, which use its state, event and module names
// unqualified inside the namespace utlxmll_dlg. To follow the rows, take the text "<a><b/></a>":
// Open_Tag_Event attaches a and enters Inside_Tag, and Close_Event moves to Inside_Content. The
// next Open_Tag_Event attaches b, and Empty_Close_Event closes it and enters After_Close. As a is
// still open, Item_Open_Event returns to Inside_Content, where a's own Close_Event leads to
// After_Close again. Now nothing is open: Top_Closed_Event requires the end of the text, whereas
// More_Items_Event would go on to Expect_More_Items and allow another element.
DIALOG_DECLARE(utlxmll_dlg, DIALOG_MODULE, UTLXMLL_STATES, UTLXMLL_EVENTS, UTLXMLL_MODULES)

namespace {
namespace utlxmll_dlg {

// Modules shared by many rows.
#define UTLXMLL_CHECK_FAILS                                                                        \
    { Close_Xml_File, Return_Error_Feedback, Terminate_The_Program }

// clang-format off
constexpr Row rows[] = {
    // state             event               action list                                   next state
    {After_Init,        Load_File_Event,    {Open_Xml_File, Initialise_Xml_Tree,
                                             Get_Content_Token},                           Expect_Top_Item},
    {After_Init,        Load_Text_Event,    {Initialise_Xml_Tree, Get_Content_Token},     Expect_Top_Item},
    {After_Init,        Check_File_Event,   {Open_Xml_File, Get_Content_Token},           Checking_File},
    {After_Init,        Error_Event,        {Close_Xml_File, Free_Partial_Xml_Tree,
                                             Terminate_The_Program},                       After_Init},

    {Expect_Top_Item,   Open_Tag_Event,     {Expect_Name, Attach_New_Item, Note_Top_Level_Item,
                                             Get_Tag_Token},                               Inside_Tag},
    {Expect_Top_Item,   Comment_Event,      {Skip_Rest_Of_Comment, Get_Content_Token},    Expect_Top_Item},
    {Expect_Top_Item,   Section_Event,      {Skip_Rest_Of_Section, Get_Content_Token},    Expect_Top_Item},
    {Expect_Top_Item,   Processing_Event,   {Skip_Rest_Of_Processing, Get_Content_Token}, Expect_Top_Item},
    {Expect_Top_Item,   Spaces_Event,       {Skip_Spaces, Get_Content_Token},             Expect_Top_Item},
    {Expect_Top_Item,   End_Of_File_Event,  {Report_No_Xml, Close_Xml_File, Return_Error_Feedback,
                                             Terminate_The_Program},                       Expect_Top_Item},

    {Inside_Tag,        Attribute_Event,    {Expect_Equals_Token, Expect_Literal,
                                             Attach_New_Attribute, Get_Tag_Token},         Inside_Tag},
    {Inside_Tag,        Comment_Event,      {Skip_Rest_Of_Comment, Get_Tag_Token},        Inside_Tag},
    {Inside_Tag,        Close_Event,        {Get_Content_Token},                          Inside_Content},
    {Inside_Tag,        Empty_Close_Event,  {Expect_Close, Close_The_Item,
                                             Check_For_Open_Item},                         After_Close},

    {Inside_Content,    Text_Event,         {Collect_Item_Value, Get_Content_Token},      Inside_Content},
    {Inside_Content,    Spaces_Event,       {Collect_Item_Value, Get_Content_Token},      Inside_Content},
    {Inside_Content,    Open_Tag_Event,     {Expect_Name, Attach_New_Item, Get_Tag_Token}, Inside_Tag},
    {Inside_Content,    Close_Event,        {Expect_Name, Confirm_Item_Name,
                                             Remove_Values_If_All_White_Space, Close_The_Item,
                                             Expect_Close, Check_For_Open_Item},           After_Close},
    {Inside_Content,    Comment_Event,      {Skip_Rest_Of_Comment, Get_Content_Token},    Inside_Content},
    {Inside_Content,    Section_Event,      {Skip_Rest_Of_Section, Get_Content_Token},    Inside_Content},
    {Inside_Content,    Processing_Event,   {Skip_Rest_Of_Processing, Get_Content_Token}, Inside_Content},

    {After_Close,       Item_Open_Event,    {Get_Content_Token},                          Inside_Content},
    {After_Close,       More_Items_Event,   {Get_Content_Token},                          Expect_More_Items},
    {After_Close,       Top_Closed_Event,   {Expect_End_Of_File, Close_Xml_File,
                                             Terminate_The_Program},                       After_Close},

    {Expect_More_Items, Open_Tag_Event,     {Expect_Name, Attach_New_Item, Note_Top_Level_Item,
                                             Get_Tag_Token},                               Inside_Tag},
    {Expect_More_Items, Comment_Event,      {Skip_Rest_Of_Comment, Get_Content_Token},    Expect_More_Items},
    {Expect_More_Items, Section_Event,      {Skip_Rest_Of_Section, Get_Content_Token},    Expect_More_Items},
    {Expect_More_Items, Processing_Event,   {Skip_Rest_Of_Processing, Get_Content_Token}, Expect_More_Items},
    {Expect_More_Items, Spaces_Event,       {Skip_Spaces, Get_Content_Token},             Expect_More_Items},
    {Expect_More_Items, End_Of_File_Event,  {Close_Xml_File, Terminate_The_Program},      Expect_More_Items},

    // A file that begins with "<?" looks like XML; anything else does not.
    {Checking_File,     Processing_Event,   {Close_Xml_File, Terminate_The_Program},      Checking_File},
    {Checking_File,     Attribute_Event,    UTLXMLL_CHECK_FAILS,                          Checking_File},
    {Checking_File,     Check_File_Event,   UTLXMLL_CHECK_FAILS,                          Checking_File},
    {Checking_File,     Close_Event,        UTLXMLL_CHECK_FAILS,                          Checking_File},
    {Checking_File,     Comment_Event,      UTLXMLL_CHECK_FAILS,                          Checking_File},
    {Checking_File,     Empty_Close_Event,  UTLXMLL_CHECK_FAILS,                          Checking_File},
    {Checking_File,     End_Of_File_Event,  UTLXMLL_CHECK_FAILS,                          Checking_File},
    {Checking_File,     Error_Event,        UTLXMLL_CHECK_FAILS,                          Checking_File},
    {Checking_File,     Item_Open_Event,    UTLXMLL_CHECK_FAILS,                          Checking_File},
    {Checking_File,     Load_File_Event,    UTLXMLL_CHECK_FAILS,                          Checking_File},
    {Checking_File,     Load_Text_Event,    UTLXMLL_CHECK_FAILS,                          Checking_File},
    {Checking_File,     More_Items_Event,   UTLXMLL_CHECK_FAILS,                          Checking_File},
    {Checking_File,     Open_Tag_Event,     UTLXMLL_CHECK_FAILS,                          Checking_File},
    {Checking_File,     Section_Event,      UTLXMLL_CHECK_FAILS,                          Checking_File},
    {Checking_File,     Spaces_Event,       UTLXMLL_CHECK_FAILS,                          Checking_File},
    {Checking_File,     Text_Event,         UTLXMLL_CHECK_FAILS,                          Checking_File},
    {Checking_File,     Top_Closed_Event,   UTLXMLL_CHECK_FAILS,                          Checking_File},

    // An error anywhere after the look-up ends the load with result 2.
    {Defaults,          Error_Event,        {Close_Xml_File, Free_Partial_Xml_Tree,
                                             Return_Error_Feedback, Terminate_The_Program}, Defaults},
    {Defaults,          Every_Other_Event,  {Unexpected_Token_Error},                     Defaults},
};
// clang-format on

#undef UTLXMLL_CHECK_FAILS

// The reference binds at compile time to the form made from rows, so a change to the table needs
// no second edit here, but rows must be complete above this line. Keep at most one row for each
// pair of state and event, as now. A pair without a row falls to Defaults: plain text before the
// first tag is a Text_Event in Expect_Top_Item, so it runs Unexpected_Token_Error. After_Init has
// its own Error_Event row without Return_Error_Feedback, which keeps a file that cannot be opened
// apart from an error in the text. The unnamed namespace gives each source that includes this
// header its own copy.
constexpr const STANDALONE_DIALOG &tables = utl::dialog_standalone_form<rows>;

} // namespace utlxmll_dlg
} // namespace
