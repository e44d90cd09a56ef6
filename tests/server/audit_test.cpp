// Everything the web server's extension agents, the FTP server, the console
// and the template engine take from the utility library and the kernel
// exists and links: one address per function and variable, and the shared
// types and constants they rely on. (The resolver's own services come with
// the resolver.)
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "krn/krnsock.h"
#include "krn/krntime.h"
#include "krn/krntran.h"
#include "utl/utlcons.h"
#include "utl/utlconv.h"
#include "utl/utlcvdp.h"
#include "utl/utlcvds.h"
#include "utl/utlcvns.h"
#include "utl/utlcvsd.h"
#include "utl/utlcvsn.h"
#include "utl/utlcvst.h"
#include "utl/utlcvtp.h"
#include "utl/utlcvts.h"
#include "utl/utldate.h"
#include "utl/utldir.h"
#include "utl/utlenv.h"
#include "utl/utlexdr.h"
#include "utl/utlfile.h"
#include "utl/utlfind.h"
#include "utl/utlhttp.h"
#include "utl/utlini.h"
#include "utl/utllang.h"
#include "utl/utllbuf.h"
#include "utl/utllist.h"
#include "utl/utlmath.h"
#include "utl/utlmem.h"
#include "utl/utlmime.h"
#include "utl/utlnode.h"
#include "utl/utlproc.h"
#include "utl/utlsock.h"
#include "utl/utlstr.h"
#include "utl/utlsymb.h"
#include "utl/utlsyst.h"
#include "utl/utltok.h"
#include "utl/utltron.h"
#include "utl/utlxml.h"
#include "utl/utlxmll.h"

namespace {

// Proves in two stages that the listed functions and variables exist. Each table entry takes a
// symbol's address, so a missing declaration stops the compiler and a missing definition normally
// stops the linker, before a test can run. The tests then pass each table to expect_linked, which
// looks for null addresses and repeated names. Static assertions fix the sizes, offsets and member
// types of shared types at compile time, and a last test compares a few message texts and one
// default.
struct Service {
    const char *name;
    // Functions and variables share this one pointer type. It is only compared with null, never
    // called or read through.
    const void *address;
};

// The # operator keeps the argument as it is spelt in the list, even if the name is a macro, while
// the address is that of whatever it expands to. The cast is needed because a function pointer
// does not turn into a void pointer by itself. An overloaded function would not compile here,
// since the cast gives no signature to choose by.
#define SERVICE(x)                                                                                 \
    { #x, reinterpret_cast < const void *>(&(x)) }

// clang-format off
const Service utility[] = {
    // Memory and assertions.
    SERVICE(mem_alloc_), SERVICE(mem_realloc_), SERVICE(mem_strdup_), SERVICE(mem_free_),
    SERVICE(mem_strfree_), SERVICE(mem_check_), SERVICE(mem_new_trans_), SERVICE(mem_commit_),
    SERVICE(mem_rollback_), SERVICE(mem_assert_), SERVICE(sys_assert), SERVICE(sys_name),
    // Lists and nodes.
    SERVICE(list_relink), SERVICE(list_unlink), SERVICE(list_add), SERVICE(list_remove),
    SERVICE(list_sort), SERVICE(node_create), SERVICE(node_destroy), SERVICE(node_unlink),
    SERVICE(node_relink_before), SERVICE(node_relink_after),
    // Symbol tables.
    SERVICE(sym_create_table_), SERVICE(sym_delete_table), SERVICE(sym_empty_table),
    SERVICE(sym_create_symbol_), SERVICE(sym_assume_symbol_), SERVICE(sym_lookup_symbol),
    SERVICE(sym_get_value), SERVICE(sym_delete_symbol), SERVICE(sym_exec_all),
    SERVICE(sym_sort_table), SERVICE(descr2symb_), SERVICE(env2symb), SERVICE(symb2env),
    // Texts and tokens.
    SERVICE(strlwc), SERVICE(strupc), SERVICE(strcrop), SERVICE(strskp), SERVICE(trim),
    SERVICE(strconvch), SERVICE(strunique), SERVICE(searchreplace), SERVICE(strcntch),
    SERVICE(strprefixed), SERVICE(lexcmp), SERVICE(lexncmp), SERVICE(lexwcmp),
    SERVICE(xstrcpy), SERVICE(xstrcat), SERVICE(strlookup), SERVICE(strreformat),
    SERVICE(strtfree), SERVICE(tok_split), SERVICE(tok_free), SERVICE(tok_subst),
    SERVICE(memfind_r), SERVICE(encode_base64),
    // Configuration files.
    SERVICE(ini_dyn_load), SERVICE(ini_dyn_changed), SERVICE(ini_dyn_refresh),
    SERVICE(ini_dyn_value), SERVICE(ini_dyn_save),
    // Files.
    SERVICE(file_open), SERVICE(file_close), SERVICE(file_read), SERVICE(file_readn),
    SERVICE(file_write), SERVICE(file_where), SERVICE(file_locate), SERVICE(file_exists),
    SERVICE(file_is_directory), SERVICE(file_is_readable), SERVICE(file_is_executable),
    SERVICE(get_file_size), SERVICE(get_file_time), SERVICE(get_file_lines),
    SERVICE(file_delete), SERVICE(file_rename), SERVICE(file_copy), SERVICE(file_concat),
    SERVICE(file_slurp), SERVICE(fixed_extension), SERVICE(get_new_filename),
    // Directories and paths.
    SERVICE(open_dir), SERVICE(read_dir), SERVICE(close_dir), SERVICE(add_dir_list),
    SERVICE(sort_dir_list), SERVICE(free_dir_list), SERVICE(format_dir),
    SERVICE(resolve_path), SERVICE(locate_path), SERVICE(get_curdir), SERVICE(file_matches),
    SERVICE(make_dir), SERVICE(remove_dir), SERVICE(dir_usage), SERVICE(dir_files),
    // Processes.
    SERVICE(process_create_full), SERVICE(process_setinfo), SERVICE(process_create),
    SERVICE(process_status), SERVICE(process_kill), SERVICE(process_close_io),
    SERVICE(process_close), SERVICE(process_esc), SERVICE(process_errno),
    SERVICE(process_compatible),
    // Sockets.
    SERVICE(ip_portbase), SERVICE(ip_passive), SERVICE(connect_errlist),
    SERVICE(passive_TCP), SERVICE(accept_socket), SERVICE(read_TCP), SERVICE(write_TCP),
    SERVICE(close_socket), SERVICE(socket_localaddr), SERVICE(socket_peeraddr),
    SERVICE(socket_nodelay), SERVICE(sock_ntoa), SERVICE(get_hostname),
    SERVICE(get_hostaddrs), SERVICE(connect_error), SERVICE(sockmsg),
    SERVICE(socket_is_permitted),
    // Dates, times and conversions.
    SERVICE(date_now), SERVICE(time_now), SERVICE(timer_to_date), SERVICE(timer_to_time),
    SERVICE(safe_localtime), SERVICE(safe_gmtime), SERVICE(date_to_days),
    SERVICE(days_to_date), SERVICE(day_of_week), SERVICE(future_date), SERVICE(date_is_past),
    SERVICE(conv_date_pict), SERVICE(conv_time_pict), SERVICE(conv_date_str),
    SERVICE(conv_time_str), SERVICE(conv_number_str), SERVICE(conv_str_number),
    SERVICE(conv_str_date), SERVICE(conv_str_time), SERVICE(conv_reason),
    SERVICE(conv_reason_text), SERVICE(timestamp_string), SERVICE(http_time_str),
    SERVICE(decode_mime_time),
    // Console, trace and the line ring.
    SERVICE(coprintf), SERVICE(console_set_mode), SERVICE(console_capture),
    SERVICE(console_send), SERVICE(trace), SERVICE(linebuf_create), SERVICE(linebuf_destroy),
    SERVICE(linebuf_reset), SERVICE(linebuf_append), SERVICE(linebuf_first),
    SERVICE(linebuf_next), SERVICE(linebuf_last), SERVICE(linebuf_prev),
    // External data representation.
    SERVICE(exdr_write), SERVICE(exdr_read),
    // XML.
    SERVICE(xml_create), SERVICE(xml_new), SERVICE(xml_item_name), SERVICE(xml_item_value),
    SERVICE(xml_parent), SERVICE(xml_first_child), SERVICE(xml_next_sibling),
    SERVICE(xml_first_attr), SERVICE(xml_next_attr), SERVICE(xml_attr_name),
    SERVICE(xml_attr_value), SERVICE(xml_rename), SERVICE(xml_modify_value),
    SERVICE(xml_attach_child), SERVICE(xml_attach_sibling), SERVICE(xml_detach),
    SERVICE(xml_attr_ic), SERVICE(xml_get_attr_ic), SERVICE(xml_put_attr_ic),
    SERVICE(xml_free_attr), SERVICE(xml_free), SERVICE(xml_load_file),
    SERVICE(xml_load_string), SERVICE(xml_error), SERVICE(xml_save_file),
    SERVICE(xml_seems_to_be),
    // HTTP, CGI and geometry.
    SERVICE(cgi_parse_query_vars), SERVICE(http_query2symb), SERVICE(is_full_url),
    SERVICE(build_full_url), SERVICE(point_in_rect), SERVICE(point_in_circle),
    SERVICE(point_in_poly),
};

// Listing a function takes its address without calling it, so krn_init and krn_term start and stop
// nothing and the test needs no running kernel. The FTP records are listed with put_, get_ and
// free_ functions; the socket, host name and WSX request records with get_ and free_ only.
const Service kernel[] = {
    SERVICE(krn_errno), SERVICE(krn_errlist), SERVICE(the_next_event),
    SERVICE(exception_raised), SERVICE(krn_init), SERVICE(krn_exec_full), SERVICE(krn_term),
    SERVICE(krn_shutdown), SERVICE(agent_lookup), SERVICE(agent_declare),
    SERVICE(method_declare), SERVICE(thread_create), SERVICE(thread_lookup),
    SERVICE(event_send), SERVICE(event_wait), SERVICE(raise_exception), SERVICE(sendfmt),
    SERVICE(senderr), SERVICE(queue_create), SERVICE(queue_deliver), SERVICE(queue_flush),
    SERVICE(queue_destroy), SERVICE(lazy_open_text), SERVICE(lazy_write), SERVICE(lazy_close),
    SERVICE(dialog_push), SERVICE(dialog_pop),
    // Service agents.
    SERVICE(krnoper_init), SERVICE(krnsock_init), SERVICE(krntime_init),
    SERVICE(krntran_init),
    // Codecs and senders.
    SERVICE(lsend_read), SERVICE(lsend_write), SERVICE(lsend_input), SERVICE(lsend_connect),
    SERVICE(lsend_flush), SERVICE(lsend_alarm), SERVICE(lsend_clock),
    SERVICE(lsend_put_file), SERVICE(lsend_get_file), SERVICE(lsend_get_host_name),
    SERVICE(get_krn_sock_ok), SERVICE(free_krn_sock_ok), SERVICE(get_krn_host_name),
    SERVICE(free_krn_host_name), SERVICE(get_krn_wsx_request), SERVICE(free_krn_wsx_request),
    SERVICE(lsend_wsx_install), SERVICE(lsend_wsx_cancel), SERVICE(lsend_wsx_ok),
    SERVICE(lsend_wsx_bin), SERVICE(lsend_wsx_error), SERVICE(lsend_wsx_redirect),
    SERVICE(lsend_wsx_restart), SERVICE(lsend_wsx_kill), SERVICE(lsend_ftpd_put_file),
    SERVICE(lsend_ftpd_get_file), SERVICE(lsend_ftpd_append_file),
    SERVICE(lsend_ftpd_passive), SERVICE(lsend_ftpd_abort), SERVICE(lsend_ftpd_pass_ok),
    SERVICE(put_krn_ftpd_putf), SERVICE(get_krn_ftpd_putf), SERVICE(free_krn_ftpd_putf),
    SERVICE(put_krn_ftpd_getf), SERVICE(get_krn_ftpd_getf), SERVICE(free_krn_ftpd_getf),
    SERVICE(put_krn_ftpd_append), SERVICE(get_krn_ftpd_append),
    SERVICE(free_krn_ftpd_append), SERVICE(put_krn_ftpd_passive),
    SERVICE(get_krn_ftpd_passive), SERVICE(free_krn_ftpd_passive),
    SERVICE(put_krn_ftpd_abort), SERVICE(get_krn_ftpd_abort), SERVICE(free_krn_ftpd_abort),
    SERVICE(put_krn_ftpd_pass_ok), SERVICE(get_krn_ftpd_pass_ok),
    SERVICE(free_krn_ftpd_pass_ok),
};
// clang-format on

void expect_linked(const Service *services, size_t count) {
    // The set lives for one call, so a repeat is found within a table but not between the two
    // tables.
    std::set<std::string> names;
    for (size_t i = 0; i < count; i++) {
        // EXPECT lets the loop go on after a failure, so one run reports each bad entry by name.
        // An ordinary missing definition has already failed the link; a null could still come from
        // a weak symbol that nothing defines.
        EXPECT_NE(services[i].address, nullptr) << services[i].name;
        // insert gives false in second when the name is already there. Were trim listed twice, the
        // first entry would pass and the second would fail with "trim twice". The set holds
        // strings, so the text is compared and not the pointers.
        EXPECT_TRUE(names.insert(services[i].name).second) << services[i].name << " twice";
    }
}

// std::size takes the count from the array's type, so a new entry is covered with no number to
// update.
TEST(NeighbourAudit, UtilityServicesLink) {
    expect_linked(utility, std::size(utility));
}

// Kept apart from the utility table, so a failure shows which of the two libraries lost a service.
TEST(NeighbourAudit, KernelServicesLink) {
    expect_linked(kernel, std::size(kernel));
}

// The shared types keep the shapes the agents rely on.
static_assert(std::is_same_v<CONFIG_TABLE, SYMBOL_TABLE>);
// Both are four bytes wide; a change to either stops the build.
static_assert(sizeof(LONG_DATE) == 4 && sizeof(LONG_TIME) == 4);
// Two bytes, unlike the built-in bool, which is one byte on common platforms. A pointer to one
// must not be passed off as a pointer to the other.
static_assert(sizeof(Bool) == 2);
// The id is eight bytes in all with ident starting half way, so ident has at most the last four. A
// member added before it, or a wider one, breaks one of the two conditions.
static_assert(sizeof(QUEUE_ID) == 8 && offsetof(QUEUE_ID, ident) == 4);
// Both are negative, which keeps them apart from event numbers of zero and up. TERMINATE_EVENT is
// the value the ping-pong agents put in the_next_event to end a thread.
static_assert(NO_EVENT == -2 && TERMINATE_EVENT == -1);
// An unsigned 32-bit size, so a block can state at most 4294967295. is_same_v asks for the exact
// type, so a signed type of equal width fails too.
static_assert(std::is_same_v<decltype(SIZED_BLOCK::size), uint32_t>);
// With links at offset 0, an item and its links share one address, so list code that handles only
// the links can reach the item by a cast. A field placed ahead of links would break that.
static_assert(offsetof(DIRECTORY_LIST_ITEM, links) == 0);
// A size held in a wider type must fit dbyte before it is stored here, or its upper bits are lost.
static_assert(std::is_same_v<decltype(KRN_WSX_REQUEST_RECORD::symbols_size), dbyte>);
static_assert(std::is_same_v<decltype(KRN_SOCK_OK_RECORD::tag), qbyte>);
// The record holds a pointer to the name, not an array inside itself, and the text is not const.
static_assert(std::is_same_v<decltype(KRN_HOST_NAME_RECORD::host_name), char *>);
// decltype of a plain variable name gives its declared type, so this also fails if the variable
// becomes const or turns into a function.
static_assert(std::is_same_v<decltype(process_compatible), Bool>);

// The texts are picked by position, so the entries checked here also guard the order of both
// lists. One message inserted ahead of the listen() text would move it from 8 to 9 and fail the
// test.
TEST(NeighbourAudit, SharedTexts) {
    EXPECT_STREQ(connect_errlist[0], "No errors");
    EXPECT_STREQ(connect_errlist[8], "Connection failed on listen()");
    EXPECT_STREQ(krn_errlist[0], "No errors");
    EXPECT_STREQ(krn_errlist[18], "Too many threads");
    // Checks the value the variable starts with, so no test run earlier in the same process may
    // leave it set.
    EXPECT_FALSE(process_compatible);
}

} // namespace
