#include "server/dvddns.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "krn/krnsock.h"
#include "krn/krntime.h"
#include "server/dvddns_dlg.h"
#include "server/dvddns_text.h"
#include "server/krnhttpl_set.h"
#include "utl/utlcons.h"
#include "utl/utlsock.h"
#include "utl/utlxml.h"

// The agent's name is in capitals.
static constexpr const char *agent_name = DVDDNS_AGENT;

using namespace dvddns_dlg;

namespace {

// Seconds that a connect, a write or a read may take: a provider that
// never answers must not hold every later pass.
constexpr dbyte EXCHANGE_TIMEOUT = 30;
constexpr long long REFRESH_FLOOR = 60; // seconds between two passes at least

QUEUE_ID operq = {}; // the operator agent's thread
QUEUE_ID timeq = {}; // the timer agent's thread
QUEUE_ID sockq = {}; // the socket agent's thread

// The pass in progress: one at a time.
XML_NODE *definitions = NULL; // the definition file, loaded for the pass
struct {
    int number;
    std::string service, username, password, domain;
} profile;
XML_NODE *service = NULL;        // the profile's service element
dvddns::SERVICE provider;        // its host, port and switches
std::string expect;              // the pattern of a good answer
int connection = 0;              // the socket to the provider, 0 when none

// What a trace must not show: the password and the credentials as sent.
std::vector<std::string> secrets() {
    return {profile.password,
            dvddns::basic_credentials(profile.username.c_str(), profile.password.c_str())};
}

void close_connection() {
    if (connection == 0) return;
    krnsock_close(connection);
    connection = 0;
}

void drop_definitions() {
    if (definitions) xml_free(definitions);
    definitions = NULL;
    service = NULL;
}

// What the thread holds, also when the kernel ends before the thread does.
void release_pass() {
    close_connection();
    drop_definitions();
}

// The refresh clock's interval in centiseconds; 0 for none.
qbyte refresh_centiseconds(std::chrono::seconds refresh) {
    const long long seconds = refresh.count();
    if (seconds == 0) return 0;
    const long long longest = 0xFFFFFFFFLL / 100;
    return static_cast<qbyte>(std::clamp(seconds, REFRESH_FLOOR, longest) * 100);
}

// Takes the profile of that number and finds its service: Ok-Event,
// Error-Event when its service is not defined, No-More-Event after the
// last profile.
void take_profile(int number) {
    profile.number = number;
    const server::settings_view settings;
    const DDNS_PROFILE *profiles = settings->ddns.profiles;
    for (int index = 0; index < number && profiles->service; index++) profiles++;
    if (profiles->service == NULL) {
        the_next_event = No_More_Event;
        return;
    }
    profile.service = profiles->service;
    profile.username = profiles->username;
    profile.password = profiles->password;
    profile.domain = profiles->domain;
    int nameless = 0;
    service = dvddns::find_service(definitions, profile.service.c_str(), &nameless);
    for (; nameless > 0; nameless--)
        sendfmt(&operq, ERROR, "%s", "dvddns: syntax error in definition file - no NAME");
    if (service == NULL) {
        sendfmt(&operq, ERROR, "dvddns: service '%s' not defined", profile.service.c_str());
        the_next_event = Error_Event;
        return;
    }
    the_next_event = Ok_Event;
}

// Forms the request of the kind and writes it; a service without the
// request, or one that cannot be sent, ends the profile.
void send_request(THREAD *thread, const char *kind, const char *element_name) {
    XML_NODE *element = dvddns::request_element(service, element_name);
    if (element == NULL) {
        raise_exception(Ignore_Event);
        return;
    }
    // An address that cannot be read is "0.0.0.0".
    const char *local = socket_localaddr(connection);
    const char *ipaddr = strcmp(local, "0.0.0.0") == 0 ? "127.0.0.1" : local;
    const DDNS_PROFILE values = {profile.service.c_str(), profile.username.c_str(),
                                 profile.password.c_str(), profile.domain.c_str()};
    dvddns::REQUEST request;
    const char *host = provider.host.c_str();
    switch (dvddns::form_request(element, values, host, ipaddr, &request)) {
    case dvddns::FORM_OK:
        break;
    case dvddns::FORM_NO_SEND:
        sendfmt(&operq, ERROR, "dvddns: SEND missing for '%s'", host);
        raise_exception(Ignore_Event);
        return;
    case dvddns::FORM_TOO_LONG:
        sendfmt(&operq, ERROR, "dvddns: request for '%s' is too long", host);
        raise_exception(Ignore_Event);
        return;
    case dvddns::FORM_NO_MEMORY:
        sendfmt(&operq, ERROR, "dvddns: out of memory for '%s'", host);
        raise_exception(Ignore_Event);
        return;
    }
    expect = request.expect;
    if (provider.trace) {
        coprintf("dvddns: sending sign-%s request", kind);
        coputs(dvddns::masked(request.text, secrets()).c_str());
    } else if (provider.verbose) {
        sendfmt(&operq, INFO, "dvddns: sending DDNS sign-%s", kind);
    }
    if (lsend_write(&sockq, &thread->queue->qid, NULL, NULL, NULL, 0, EXCHANGE_TIMEOUT,
                    static_cast<qbyte>(connection), static_cast<dbyte>(request.text.size()),
                    reinterpret_cast<const byte_t *>(request.text.data()), 0) < 0) {
        sendfmt(&operq, ERROR, "dvddns: out of memory for '%s'", host);
        raise_exception(Ignore_Event);
    }
}

} // namespace

// The initialiser belongs to no transition, so the dialog does not list it.
static void initialise_the_thread(THREAD *);

int dvddns_init(void) {
    if (agent_lookup(agent_name) != NULL) return 0;
    static const METHOD_ROW methods[] = {
        {SHUTDOWN, Shutdown_Event, 255},      {DDNS_SIGNON, Signon_Event, 100},
        {DDNS_SIGNOFF, Signoff_Event, 100},   {TIME_ALARM, Signon_Event, 100},
        {SOCK_INPUT_OK, Ok_Event, 100},       {SOCK_OUTPUT_OK, Ok_Event, 100},
        {SOCK_READ_OK, Ok_Event, 100},        {SOCK_WRITE_OK, Ok_Event, 100},
        {SOCK_CLOSED, Ok_Event, 100},         {SOCK_ERROR, Sock_Error_Event, 100},
        {SOCK_TIMEOUT, Sock_Timeout_Event, 100},
    };
    if (agent_define(agent_name, tables, initialise_the_thread, 0, 1, 100, methods) == NULL)
        return -1;
    static const SERVICE_ROW services[] = {
        {krnoper_init, "krnoper", &operq},
        {krntime_init, "krntime", &timeq},
        {krnsock_init, "krnsock", &sockq},
    };
    if (service_start(services) != 0) return -1;
    krn_atexit(release_pass);
    return thread_create(agent_name, "main") != NULL ? 0 : -1;
}

static void initialise_the_thread(THREAD *) {
    release_pass();
    the_next_event = Ok_Event;
}

static void check_if_automatic_signon(THREAD *) {
    the_next_event = server::settings_view()->ddns.enabled ? Ok_Event : Ignore_Event;
}

// Every "ddns:refresh" seconds, at least every minute; 0 runs no clock.
static void initialise_signon_timer(THREAD *thread) {
    const qbyte interval = refresh_centiseconds(server::settings_view()->ddns.refresh);
    if (interval == 0) return;
    lsend_clock(&timeq, &thread->queue->qid, NULL, NULL, NULL, 0, 0, interval, 0, 0, NULL);
}

// The file is read anew for every pass; one that cannot be read or is not
// well-formed ends the thread, so the operator sees that it needs mending.
static void load_ddns_services_list(THREAD *) {
    drop_definitions();
    const server::settings_view settings;
    std::string error;
    if (dvddns::load_definitions(settings->ddns.filename, &definitions, &error) != 0) {
        sendfmt(&operq, ERROR, "%s", error.c_str());
        raise_exception(Exception_Event);
    }
}

static void get_first_ddns_profile(THREAD *) {
    take_profile(0);
}

static void get_next_ddns_profile(THREAD *) {
    take_profile(profile.number + 1);
}

static void drop_ddns_services_list(THREAD *) {
    drop_definitions();
}

static void connect_to_ddns_server(THREAD *thread) {
    provider = dvddns::service_of(service);
    const char *host = provider.host.c_str();
    if (provider.verbose) sendfmt(&operq, INFO, "dvddns: connecting to %s...", host);
    if (lsend_connect(&sockq, &thread->queue->qid, NULL, NULL, NULL, 0, EXCHANGE_TIMEOUT, "TCP",
                      host, provider.port.c_str(), 0, 0, 0) < 0) {
        sendfmt(&operq, ERROR, "dvddns: out of memory for '%s'", host);
        raise_exception(Error_Event);
    }
}

static void get_connected_socket(THREAD *thread) {
    KRN_SOCK_OK_RECORD *connected = NULL;
    if (decode_krn_sock_ok(thread->event->body, thread->event->body_size, &connected) != 0) {
        raise_exception(Ignore_Event);
        return;
    }
    connection = static_cast<int>(connected->socket);
    free_krn_sock_ok(&connected);
    if (provider.trace) coprintf("dvddns: connected on socket %d", connection);
}

// A connect that timed out names its socket, which is closed.
static void get_timed_out_socket(THREAD *thread) {
    KRN_SOCK_READ_OK_RECORD *reply = NULL;
    if (decode_krn_sock_read_ok(thread->event->body, thread->event->body_size, &reply) == 0)
        connection = static_cast<int>(reply->socket);
    free_krn_sock_read_ok(&reply);
}

static void send_ddns_signon_request(THREAD *thread) {
    send_request(thread, "on", "SIGNON");
}

static void send_ddns_signoff_request(THREAD *thread) {
    send_request(thread, "off", "SIGNOFF");
}

// The read ends at ANSWER_MAX bytes, at the close or at the time-out.
static void get_ddns_server_response(THREAD *thread) {
    if (provider.trace)
        coprintf("dvddns: waiting for response from %s...", provider.host.c_str());
    if (lsend_read(&sockq, &thread->queue->qid, NULL, NULL, NULL, 0, EXCHANGE_TIMEOUT,
                   static_cast<qbyte>(connection), dvddns::ANSWER_MAX, 0, 0) < 0) {
        sendfmt(&operq, ERROR, "dvddns: out of memory for '%s'", provider.host.c_str());
        raise_exception(Sock_Timeout_Event);
    }
}

// The answer of "SOCK_READ_OK", "SOCK_CLOSED" or "SOCK_TIMEOUT"; a time-out
// without a byte is no answer.
static void check_ddns_confirmation(THREAD *thread) {
    const EVENT *event = thread->event;
    std::string answer;
    KRN_SOCK_READ_OK_RECORD *reply = NULL;
    if (decode_krn_sock_read_ok(event->body, event->body_size, &reply) == 0 && reply->data)
        answer.assign(reinterpret_cast<const char *>(reply->data),
                      std::min<size_t>(reply->size, dvddns::ANSWER_MAX));
    free_krn_sock_read_ok(&reply);
    const char *host = provider.host.c_str();
    if (answer.empty() && strcmp(event->name, SOCK_TIMEOUT) == 0) {
        sendfmt(&operq, ERROR, "dvddns: no response from %s", host);
        return;
    }
    const std::string shown = dvddns::masked(answer, secrets());
    if (provider.trace) {
        coputs("dvddns: have response from DDNS server");
        coputs(shown.c_str());
    }
    if (dvddns::answer_matches(answer.data(), answer.size(), expect.c_str())) {
        if (provider.verbose)
            sendfmt(&operq, INFO, "dvddns: domain '%s' registered", profile.domain.c_str());
    } else {
        sendfmt(&operq, ERROR, "dvddns: '%s': %s", host,
                shown.substr(0, shown.find_first_of("\r\n")).c_str());
    }
}

static void close_ddns_socket(THREAD *) {
    close_connection();
}

static void signal_connection_failed(THREAD *) {
    sendfmt(&operq, ERROR, "dvddns: connection to %s failed", provider.host.c_str());
}

static void signal_ddns_sock_error(THREAD *thread) {
    KRN_SOCK_ERROR_RECORD *error = NULL;
    decode_krn_sock_error(thread->event->body, thread->event->body_size, &error);
    sendfmt(&operq, ERROR, "dvddns: TCP/IP error: %s",
            error && error->message ? error->message : "");
    free_krn_sock_error(&error);
}

static void signal_ddns_sock_timeout(THREAD *) {
    sendfmt(&operq, ERROR, "dvddns: no response from %s", provider.host.c_str());
}

static void terminate_the_thread(THREAD *) {
    release_pass();
    the_next_event = TERMINATE_EVENT;
}
