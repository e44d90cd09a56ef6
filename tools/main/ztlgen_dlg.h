// The generator's dialog: switches become attributes of the switches item,
// each file name starts one engine run, and without any file one run is
// made over an empty item. An error ends the program at that argument.
#pragma once

#include <array>

#include "utl/utldlg.h"

// No row moves into Defaults. It holds the Error_Event handling for Before_First_File and
// After_A_File, which have no Error_Event row of their own, while Start has its own row for a
// command line without arguments.
#define ZTLGEN_STATES(X)                                                                           \
    X(Start)                                                                                       \
    X(Before_First_File)                                                                           \
    X(After_A_File)                                                                                \
    X(Defaults)

// Ok-Event: the start, and then a file name.
#define ZTLGEN_EVENTS(X)                                                                           \
    X(End_Of_Arguments_Event)                                                                      \
    X(Error_Event)                                                                                 \
    X(Ok_Event)                                                                                    \
    X(Switch_Event)

// Each pair ties the name used in the rows to the function in namespace ztlgen that does the work,
// so a new module needs its entry here, its function in ztlgen.cpp and a place in a row.
#define ZTLGEN_MODULES(X)                                                                          \
    X(Initialise_Program_Data, initialise_program_data)                                            \
    X(Define_Standard_Values, define_standard_values)                                              \
    X(Get_Next_Argument_Value, get_next_argument_value)                                            \
    X(Display_Welcome_If_Not_Quiet, display_welcome_if_not_quiet)                                  \
    X(Display_Command_Line_Syntax, display_command_line_syntax)                                    \
    X(Terminate_The_Program, terminate_the_program)                                                \
    X(Process_The_Switch, process_the_switch)                                                      \
    X(Read_Xml_Or_Ztl_File, read_xml_or_ztl_file)                                                  \
    X(Call_Code_Generator, call_code_generator)                                                    \
    X(Free_Xml_Structures, free_xml_structures)                                                    \
    X(Use_Standard_Input, use_standard_input)                                                      \
    X(Free_Switches_Structure, free_switches_structure)

namespace ztlgen {

// This has to come before the rows, which are written with the state, event and module names
// listed above.
DIALOG_DECLARE_FROM(ztlgen_dlg, DIALOG_MODULE, "Start", ZTLGEN_STATES, ZTLGEN_EVENTS,
                    ZTLGEN_MODULES)

namespace {
namespace ztlgen_dlg {

// A row reads: state, event, modules in running order, next state. Get_Next_Argument_Value stands
// last because it sets the event for the next row. For "-q a.xml", Start fetches "-q",
// Before_First_File handles it and fetches "a.xml", the Ok_Event row runs the file and finds no
// further argument, and After_A_File frees the switches. The welcome waits for the first file so
// that an earlier -q can silence it. The file's tree goes after each run, but the switches stay
// until the end because later files use them too.
constexpr Row rows[] = {
    {Start,
     Ok_Event,
     {Initialise_Program_Data, Define_Standard_Values, Get_Next_Argument_Value},
     Before_First_File},
    {Start,
     Error_Event,
     {Display_Welcome_If_Not_Quiet, Display_Command_Line_Syntax, Terminate_The_Program},
     Start},

    {Before_First_File,
     Switch_Event,
     {Process_The_Switch, Get_Next_Argument_Value},
     Before_First_File},
    {Before_First_File,
     Ok_Event,
     {Display_Welcome_If_Not_Quiet, Read_Xml_Or_Ztl_File, Call_Code_Generator, Free_Xml_Structures,
      Get_Next_Argument_Value},
     After_A_File},
    {Before_First_File,
     End_Of_Arguments_Event,
     {Use_Standard_Input, Call_Code_Generator, Free_Xml_Structures, Free_Switches_Structure,
      Terminate_The_Program},
     Before_First_File},

    {After_A_File, Switch_Event, {Process_The_Switch, Get_Next_Argument_Value}, After_A_File},
    {After_A_File,
     Ok_Event,
     {Read_Xml_Or_Ztl_File, Call_Code_Generator, Free_Xml_Structures, Get_Next_Argument_Value},
     After_A_File},
    {After_A_File,
     End_Of_Arguments_Event,
     {Free_Switches_Structure, Terminate_The_Program},
     After_A_File},

    {Defaults,
     Error_Event,
     {Free_Xml_Structures, Free_Switches_Structure, Terminate_The_Program},
     Defaults},
};

// The form that main hands to execute_dialog, derived from rows at compile time, so a change to
// the dialog is made in rows alone.
constexpr const STANDALONE_DIALOG &tables = utl::dialog_standalone_form<rows>;

} // namespace ztlgen_dlg
} // namespace
} // namespace ztlgen
