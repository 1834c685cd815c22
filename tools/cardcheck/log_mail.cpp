/*
 * Collects diagnostic logs into a zip archive with libzip and mails that archive over SMTP with
 * libcurl. collect_logs builds the archive and returns its path; finish_log_mail takes that path
 * together with the dialog's answer, sends it through send_mail and decides whether the archive
 * stays on disk. The document's own log is closed while log files are read, so failures from that
 * stretch are gathered as text and logged once it is open again. Of the stored mail settings only
 * the server is read back for sending; the other fields come from the dialog.
 */
#include "tools/cardcheck/log_mail.h"

#include "platform/ini.h"
#include "platform/registry.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace vq::cardcheck {

namespace fs = std::filesystem;

namespace {

// What the settings file's 260-character read buffer holds; a value that fills it is not used.
constexpr size_t PROFILE_BUFFER = 260;
constexpr int COLLECTED_LINE = 118;

// The returned count leaves out the terminator, so 259 can mean a value of exactly that length or
// a longer one that was cut. The two can't be told apart, so both give the fallback, while 258
// characters are still accepted.
std::string profile_value(const fs::path& file, const char* key, const std::string& fallback)
{
    char buffer[PROFILE_BUFFER];
    const uint32_t n = platform::get_private_profile_string(EMAIL_SECTION, key, fallback.c_str(), buffer,
                                                            sizeof buffer, file);
    if (n >= PROFILE_BUFFER - 1)
        return fallback;
    return std::string(buffer, n);
}

bool iequal(std::string_view a, std::string_view b)
{
    // The size test comes first because std::equal is given no end for b and would read past a
    // shorter one. The casts matter too, since tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The folder's regular files that `matches` takes, by name.
std::vector<fs::path> files_in(const fs::path& folder, bool (*matches)(const std::string& name))
{
    std::vector<fs::path> found;
    // With an error code the iterator doesn't throw when the folder can't be opened; it starts at
    // its end, so a missing folder simply gives an empty list.
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        // An entry whose type can't be read counts as not regular and is passed over, without
        // touching the folder's own error code.
        std::error_code type_ec;
        if (entry.is_regular_file(type_ec) && matches(entry.path().filename().string()))
            found.push_back(entry.path());
    }
    // Directory order is unspecified, so sorting gives the archive a repeatable order of entries.
    std::sort(found.begin(), found.end());
    return found;
}

bool is_log(const std::string& name)
{
    // The length test keeps size() - 4 from wrapping around on names shorter than four characters.
    return name.size() >= 4 && iequal(std::string_view(name).substr(name.size() - 4), ".log");
}

bool is_logfile(const std::string& name)
{
    // The whole name has to match. Since "LOGFILE" doesn't end in ".log", this and is_log can
    // never both take one file, and the two passes over the "SW" folder add nothing twice.
    return iequal(name, "LOGFILE");
}

// The writer's error when a file cannot be added under its bare name, else 0.
long add_file(zip_t* archive, const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return ZIP_ER_OPEN;
    // libzip reads its sources only in zip_close, by which time collect_logs has reopened the
    // document's log. Reading the whole file now fixes the contents at this moment.
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return ZIP_ER_READ;
    // The writer frees the copy once the archive is written (it takes no empty buffer).
    void* copy = data.empty() ? nullptr : std::malloc(data.size());
    if (!data.empty() && !copy)
        return ZIP_ER_MEMORY;
    if (copy)
        std::memcpy(copy, data.data(), data.size());
    // The last argument hands the copy over to the source, so from here on freeing the source
    // frees the copy as well. An empty file goes in as a null buffer of length 0 with nothing to
    // free.
    zip_source_t* source = zip_source_buffer(archive, copy, data.size(), copy ? 1 : 0);
    if (!source) {
        // No source was made, so the copy still belongs to this function; free accepts the null of
        // an empty file.
        std::free(copy);
        return zip_error_code_zip(zip_get_error(archive));
    }
    // On success the archive owns the source; on failure it stays with the caller, hence the
    // zip_source_free below. ZIP_FL_OVERWRITE isn't set, so a second file with the same bare name
    // is refused and reported as an error, and the first one stays.
    const zip_int64_t index = zip_file_add(archive, path.filename().c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
        zip_source_free(source);
        return zip_error_code_zip(zip_get_error(archive));
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    std::error_code ec;
    // The entry gets the log's own modification time. If that can't be read, the file still counts
    // as added and keeps the time libzip gives it.
    const auto written = fs::last_write_time(path, ec);
    if (!ec) {
        const auto when = std::chrono::file_clock::to_sys(written);
        zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index),
                           std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(when)),
                           0);
    }
    return 0;
}

// Appends to a text instead of logging, because collect_logs calls this for the tool's own files
// while the document's log is closed. One failed file doesn't keep the others out.
void add_one(zip_t* archive, const fs::path& path, std::string* failures)
{
    const long error = add_file(archive, path);
    if (error != 0)
        failures->append(format("Failed to add file <%s>[%s] to zip file, error %ld\r\n", path.filename().c_str(),
                                path.c_str(), error));
}

// `skip`: a name the archive already holds from elsewhere.
void add_files(zip_t* archive, const fs::path& folder, bool (*matches)(const std::string& name), std::string* failures,
               const std::string& skip = {})
{
    for (const fs::path& path : files_in(folder, matches))
        if (skip.empty() || path.filename() != skip)
            add_one(archive, path, failures);
}

// The RIP's folder from the registry store; empty (with the failure logged) when unknown.
std::string rip_folder(CCardDiagDoc& doc)
{
    platform::RegKey key;
    uint32_t result = platform::reg_open_key(platform::HKEY_LOCAL_MACHINE, RIP_INSTALL_KEY, platform::KEY_READ, &key);
    if (result != 0) {
        doc.AddLogText(LOG_ERROR, format("Error opening key(RIP_INSTALL) 0x%lx\r\n", static_cast<unsigned long>(result)),
                       LOG_SOURCE, COLLECTED_LINE);
    } else {
        // The buffer is zeroed and one byte is held back from the query, so a terminator is always
        // there. strnlen then gives the right length whether or not the returned size counts the
        // terminator.
        char folder[261] = {};
        uint32_t type = 0, size = sizeof folder - 1;
        result = platform::reg_query_value(key, RIP_FOLDER_VALUE, &type, folder, &size);
        platform::reg_close_key(key);
        if (result == 0)
            return std::string(folder, strnlen(folder, size));
        doc.AddLogText(LOG_ERROR,
                       format("Error retrieving key(%s) ox%lx\r\n", RIP_FOLDER_VALUE, static_cast<unsigned long>(result)),
                       LOG_SOURCE, COLLECTED_LINE);
    }
    doc.AddLogText(LOG_ERROR, "Failed to get RIP Location - not adding RIP logs to zip file.\r\n", LOG_SOURCE,
                   COLLECTED_LINE);
    return {};
}

// An archive of no entries as the ZIP format has it: the end record alone (the writer
// leaves no file for one).
bool write_empty_archive(const fs::path& path)
{
    // The elements not listed are zero, which in this record means no entries and no comment.
    static const char end_record[22] = {'P', 'K', 5, 6};
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(end_record, sizeof end_record);
    // A failed open or write leaves its mark on the stream, so this one test after the flush
    // covers all three steps.
    return static_cast<bool>(out.flush());
}

std::string base64(std::string_view data)
{
    // Every started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock adds a terminator
    // that its result doesn't count. For 4 bytes the string is made 4 * 2 + 1 = 9 long and then
    // cut to the 8 returned.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// A text for a header: line breaks (which would start headers of their own) become blanks;
// anything beyond printable ASCII goes as an encoded word.
std::string header_text(std::string_view text)
{
    std::string clean(text.substr(0, std::min(text.size(), MAIL_FIELD_MAX)));
    std::replace_if(clean.begin(), clean.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    // Control characters that are left, such as a tab, fail this test as well and make the whole
    // text an encoded word. Bytes above 0x7F fail it whether char is signed or not.
    const bool plain = std::all_of(clean.begin(), clean.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    return plain ? clean : "=?UTF-8?B?" + base64(clean) + "?=";
}

// The recipient's name as a display name (quoted, or an encoded word).
std::string display_name(std::string_view name)
{
    const std::string text = header_text(name);
    // An encoded word must stay outside quotes, since mail readers don't decode it inside a quoted
    // string. Other names are quoted with their quotes and backslashes escaped, so A "B" becomes
    // "A \"B\"".
    if (text.rfind("=?UTF-8?B?", 0) == 0)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// A mailbox usable in the envelope: no blanks, controls or angle brackets that would
// change the SMTP command it goes into.
bool plain_mailbox(std::string_view address)
{
    // The cast keeps bytes above 0x7F from turning negative and being taken for controls, so UTF-8
    // addresses pass. The bound 0x20 covers the blank as well as CR and LF.
    return !address.empty() && std::none_of(address.begin(), address.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '<' || c == '>';
    });
}

// Day and month names come from fixed tables because the mail format wants them in English
// whatever the locale. The zone is worked out in minutes with the sign printed apart: an offset of
// -12600 seconds is -210 minutes and gives "-0330".
std::string rfc5322_date()
{
    const time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const long offset = local.tm_gmtoff / 60;
    return format("%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[local.tm_wday], local.tm_mday,
                  months[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
}

// One deleter type serves the three kinds of libcurl object; the pointer's type picks the function
// that releases it.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

}  // namespace

MailSettings read_mail_settings(const fs::path& file)
{
    // The members start with their defaults, and each is passed as its own fallback, so a key that
    // is absent or too long leaves the default in place.
    MailSettings s;
    s.recipient = profile_value(file, "Recipient", s.recipient);
    s.address = profile_value(file, "Address", s.address);
    s.subject = profile_value(file, "Subject", s.subject);
    s.server = profile_value(file, "Server", s.server);
    return s;
}

bool write_mail_settings(const fs::path& file, const MailSettings& s, std::string* error)
{
    for (const auto& [key, value] : {std::pair{"Recipient", &s.recipient}, std::pair{"Address", &s.address},
                                     std::pair{"Subject", &s.subject}}) {
        if (!platform::write_private_profile_string(EMAIL_SECTION, key, value->c_str(), file)) {
            *error = std::strerror(errno);
            // Stops at the first key that can't be written; keys written before it keep their new
            // values.
            return false;
        }
    }
    return true;
}

std::optional<fs::path> collect_logs(CCardDiagDoc& doc, const fs::path& program_folder)
{
    std::error_code ec;
    // An empty program folder stands for the current directory. Making the path absolute keeps the
    // returned archive path good for the log and the later send, even if the current directory
    // changes.
    const fs::path folder = fs::absolute(program_folder.empty() ? fs::path(".") : program_folder, ec);
    const fs::path path = folder / LOG_ARCHIVE_NAME;
    // An archive left from an earlier failed send goes first, so it can't be taken for the new one
    // if this run fails.
    fs::remove(path, ec);
    int open_error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error);
    if (!archive) {
        doc.LogOnChannel(LOG_ERROR, "Failed to create zip file.\r\n");
        return std::nullopt;
    }

    std::string failures;
    // The return above comes before this close, so no path leaves the log closed. Until
    // reopen_log_file below, problems go into the failures text only.
    doc.close_log_file();
    // The tool's own log is where it was written, which need not be the program folder.
    const fs::path own = fs::absolute(doc.log_file_path(), ec);
    // equivalent compares the folders themselves, not their spelling, so a log folder reached
    // through a link still counts as the program folder. If the log lies elsewhere it is added
    // first, and a file of the same name in the program folder is then skipped, as its bare name
    // would clash.
    const bool elsewhere = !ec && fs::exists(own, ec) && !fs::equivalent(own.parent_path(), folder, ec);
    if (elsewhere)
        add_one(archive, own, &failures);
    add_files(archive, folder, is_log, &failures, elsewhere ? own.filename().string() : std::string());
    doc.reopen_log_file();

    // Has to follow the reopening, because rip_folder logs its own failures.
    const std::string rip = rip_folder(doc);
    if (!rip.empty()) {
        add_files(archive, fs::path(rip) / "SW", is_log, &failures);
        add_files(archive, fs::path(rip) / "SW", is_logfile, &failures);
    }

    // The count must be taken before zip_close, which frees the handle when it succeeds. After a
    // failed close the handle is still alive and needs zip_discard.
    const bool empty = zip_get_num_entries(archive, 0) == 0;
    bool made = zip_close(archive) == 0;
    if (!made)
        zip_discard(archive);
    else if (empty)
        made = write_empty_archive(path);
    if (!made) {
        fs::remove(path, ec);
        doc.LogOnChannel(LOG_ERROR, "Failed to create zip file.\r\n");
        return std::nullopt;
    }
    // Files that couldn't be added don't make the whole collection fail: they are logged here and
    // the archive is returned with the rest.
    if (!failures.empty())
        doc.AddLogText(LOG_ERROR, failures, LOG_SOURCE, COLLECTED_LINE);
    return path;
}

std::string mail_sender()
{
    // The account name of the effective user comes first, then USER, then "cardcheck". The name
    // found points into the local buffer, so it is copied into a string.
    std::string user;
    std::vector<char> buffer(16384);
    passwd entry{}, *found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        user = found->pw_name;
    else if (const char* name = std::getenv("USER"))
        user = name;
    char host[256] = {};
    // The last byte of the zeroed buffer is never offered to gethostname, so even a cut host name
    // ends properly. A failure or an empty name gives "localhost".
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0])
        std::strcpy(host, "localhost");
    return (user.empty() ? "cardcheck" : user) + "@" + host;
}

// Looks at the three-digit code alone, so "550 no such user" and a continued "550-" line both
// match, while "250 OK" doesn't.
bool refusal(const std::string& line)
{
    return line.size() >= 3 && (line[0] == '4' || line[0] == '5') && std::isdigit(static_cast<unsigned char>(line[1])) &&
           std::isdigit(static_cast<unsigned char>(line[2]));
}

// The server's last refusal (4xx, 5xx), kept from the library's trace: the server's own
// words say more than the library's summary of them.
int keep_server_refusal(CURL*, curl_infotype type, char* data, size_t size, void* last)
{
    // libcurl hands over the server's answers as incoming header data without a terminator, hence
    // the explicit size. Each refusal replaces the one before it. A refusal that libcurl got past
    // may also be kept, but send_mail looks at the text only after a failed transfer.
    if (type == CURLINFO_HEADER_IN && size > 0) {
        std::string line(data, size);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (refusal(line))
            *static_cast<std::string*>(last) = line.substr(0, 512);
    }
    return 0;
}

bool send_mail(const std::string& server, const MailMessage& m, std::string* error)
{
    std::string address = m.address.substr(0, std::min(m.address.size(), MAIL_FIELD_MAX));
    // "SMTP:dealer@host" becomes "dealer@host", with the prefix in any case. A bare "SMTP:" leaves
    // nothing and is refused by the next test.
    if (address.size() >= 5 && iequal(std::string_view(address).substr(0, 5), "SMTP:"))
        address.erase(0, 5);
    if (address.empty()) {
        *error = "no mail address";
        return false;
    }
    if (!plain_mailbox(address)) {
        *error = "the mail address has blanks, controls or angle brackets in it";
        return false;
    }
    // Runs once per process, and its result is remembered: after a failed start every later call
    // ends at the error below.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    std::unique_ptr<CURL, CurlDeleter> curl(initialised ? curl_easy_init() : nullptr);
    if (!curl) {
        *error = "the mail library could not be started";
        return false;
    }
    const std::string sender = mail_sender();
    std::unique_ptr<curl_slist, CurlDeleter> recipients(curl_slist_append(nullptr, ("<" + address + ">").c_str()));

    std::vector<std::string> lines = {
        "Date: " + rfc5322_date(),
        "From: " + sender,
        "To: " + (m.recipient.empty() ? "" : display_name(m.recipient) + " ") + "<" + address + ">",
        "Disposition-Notification-To: " + sender,
    };
    if (!m.subject.empty())
        lines.push_back("Subject: " + header_text(m.subject));
    std::unique_ptr<curl_slist, CurlDeleter> headers;
    // curl_slist_append returns the head of the list, so ownership is released for the call and
    // taken back from its result. The first round starts from null and creates the list.
    for (const std::string& line : lines)
        headers.reset(curl_slist_append(headers.release(), line.c_str()));

    std::unique_ptr<curl_mime, CurlDeleter> mime(curl_mime_init(curl.get()));
    const fs::path attachment = m.attachment.string().substr(0, MAIL_FIELD_MAX);
    // Mail lines end in CR LF; a lone LF would be sent as an encoded byte.
    std::string text;
    // Only an LF without a CR before it gets one, so "a\nb" and "a\r\nb" both end up as "a\r\nb".
    for (size_t i = 0; i < m.text.size(); ++i) {
        if (m.text[i] == '\n' && (i == 0 || m.text[i - 1] != '\r'))
            text += '\r';
        text += m.text[i];
    }
    // Without an attachment the text part is added even when empty, so the message always has at
    // least one part.
    if (!text.empty() || attachment.empty()) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        curl_mime_data(part, text.data(), text.size());
        curl_mime_type(part, "text/plain; charset=UTF-8");
        curl_mime_encoder(part, "quoted-printable");
    }
    if (!attachment.empty()) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        // Only a check that the file is readable happens here; its contents are read during the
        // transfer. The archive must therefore stay in place until curl_easy_perform returns.
        if (curl_mime_filedata(part, attachment.c_str()) != CURLE_OK) {
            *error = "cannot attach " + attachment.string();
            return false;
        }
        curl_mime_filename(part, attachment.filename().c_str());
        curl_mime_type(part, "application/zip");
        curl_mime_encoder(part, "base64");
    }

    char reason[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, server.c_str());
    // The URL comes from the settings file, so other schemes that libcurl knows, such as file or
    // http, are refused.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // With "try", a plain smtp connection is upgraded to TLS when the server offers it and goes on
    // unencrypted when it doesn't.
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, ("<" + sender + ">").c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A server that stops answering ends the send instead of holding the tool.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, reason);
    std::string refused;
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, keep_server_refusal);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &refused);
    // libcurl calls the debug function only in verbose mode; without this line the refused text
    // would stay empty.
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    const CURLcode result = curl_easy_perform(c);
    // The reason is taken from the most exact source there is: the server's own words, then
    // libcurl's detailed message, then its general text for the code.
    if (result != CURLE_OK) {
        *error = refused.empty() ? (reason[0] ? reason : curl_easy_strerror(result))
                                 : "the server answered \"" + refused + "\"";
        return false;
    }
    return true;
}

bool finish_log_mail(CCardDiagDoc& doc, const fs::path& archive, const std::optional<EmailForm>& form,
                     const fs::path& settings_file)
{
    bool sent = false;
    if (!form) {
        doc.LogOnChannel(LOG_WARNING, "User cancelled sending of log files\r\n");
    } else {
        std::string error;
        const MailMessage message{form->recipient, form->address, form->subject, form->message, archive};
        // The settings are read anew for each send, so a server edited by hand counts from the
        // next mail on.
        sent = send_mail(read_mail_settings(settings_file).server, message, &error);
        if (sent) {
            doc.LogLine("Log files emailed to recipient\r\n");
        } else {
            doc.LogOnChannel(LOG_ERROR, format("Failed to send mail: %s\r\n", error.c_str()));
            doc.LogOnChannel(LOG_WARNING, "Please send Zip file by alternate route.\r\n");
            doc.LogOnChannel(LOG_WARNING, format("Zip file path: %s\r\n", archive.c_str()));
        }
        // The values are saved even when the send failed, so they needn't be typed again; a
        // cancelled dialog saves nothing. The server member of values keeps its default, which
        // does no harm because write_mail_settings doesn't write it.
        if (form->save_values) {
            MailSettings values;
            values.recipient = form->recipient;
            values.address = form->address;
            values.subject = form->subject;
            if (!write_mail_settings(settings_file, values, &error))
                doc.LogOnChannel(LOG_ERROR, format("Could not write %s: %s\r\n", settings_file.c_str(), error.c_str()));
        }
    }
    if (!form || sent) {
        std::error_code ec;
        fs::remove(archive, ec);
    }
    return sent;
}

}  // namespace vq::cardcheck
