// The device's lines: rules 1 to 5 each in turn, then the first of the chain that matches.
#include "tools/platewatch/comms_thread.h"

#include "tools/platewatch/viewer_messages.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace vq::platewatch {

namespace {

bool holds(std::string_view line, std::string_view text, size_t* at = nullptr)
{
    const size_t k = line.find(text);
    if (at)
        *at = k;
    return k != std::string_view::npos;
}

// Whether a media answer answers `question` ("CM P2", "CP P3"): the same set, and the slot
// as the number at offset 4, so "CM P02" answers "CM P2".
bool answers_slot(std::string_view question, std::string_view line)
{
    return line.starts_with(question.substr(0, 4)) && number_at(line, 4) == number_at(question, 4);
}

// Only a media answer names its slot; the device's resolution answer is read without its
// slot number, and an error answer has none.
bool names_slot(std::string_view line)
{
    return line.starts_with("CM P") || line.starts_with("CP P");
}

bool catalogue_line(std::string_view line)
{
    for (const char* prefix : {"CM P", "CM E", "CP P", "CP E", "C E", "CR R", "CR E"})
        if (line.starts_with(prefix))
            return true;
    return false;
}

// An answer that names no slot may answer any question of its kind: "C E" either media set.
bool may_answer(std::string_view line, std::string_view question)
{
    if (line.starts_with("C E"))
        return question.starts_with("CM") || question.starts_with("CP");
    return question.starts_with(line.substr(0, 2));
}

// Whether the current question's own answer is whole: a name that opens with a quote closed
// by a second one (a media answer may carry no name at all), a resolution in its place.
bool whole_answer(std::string_view line)
{
    if (line.starts_with("CR R"))
        return number_at(line, 7) > 0;
    const size_t open = line.find('"');
    return open == std::string_view::npos || line.find('"', open + 1) != std::string_view::npos;
}

// The resume prompt's word: job in bits 0-7, B byte in bits 8-15.
uintptr_t prompt_word(int32_t job, int32_t b_byte)
{
    return (static_cast<uintptr_t>(job) & 0xFF) | ((static_cast<uintptr_t>(b_byte) & 0xFF) << 8);
}

}  // namespace

std::string CCommsThread::with_summary(std::string_view text) const
{
    return std::string(text) + job_summary_;
}

void CCommsThread::take_line(std::string_view line)
{
    std::lock_guard lock(pass_lock_);
    if (line.starts_with("W"))
        own_poll_pending_ = false;
    if (!passes_.empty() && passes_.front().sent && line_answers(passes_.front().command, line))
        answer_pass(line);
    handle_line(line);
}

void CCommsThread::alert_prompt(std::string_view line, int32_t job, int32_t b_byte)
{
    post_message(with_summary(text_from(line, 15)), kIconExclamation);
    post(WM_VIEWER_ALERT, 1);
    post(WM_VIEWER_RESUME_PROMPT, prompt_word(job, b_byte));
}

void CCommsThread::handle_line(std::string_view line)
{
    if (line.starts_with("I"))
        last_status_line_ = cut(line, 255);
    if (line.starts_with("F S"))
        alert_prompt(line, remembered_job_, alert_b_number_ | 0x80);
    if (line.starts_with("F E") && !holds(line, "Resume or clear received"))
        send("F C\r");
    std::string stopped(1, 'I');
    stopped += std::to_string(alert_job_number_);
    stopped += " S0";
    if (line.starts_with(stopped)) {
        send("OB B" + std::to_string(alert_b_number_) + "\r");
        alert_prompt(line, alert_job_number_, alert_b_number_);
    }
    if (line.starts_with("I") && line.find('S') == 3) {
        remembered_job_ = number_at(line, 1);
        alert_prompt(line, remembered_job_, alert_b_number_);
    }
    chain_rule(line);
}

bool CCommsThread::chain_rule(std::string_view line)
{
    const bool job_line = line.starts_with("I");
    const bool this_job = job_line && number_at(line, 1) == job_number_;
    size_t k = 0;
    if (line.starts_with("W")) {
        status_report(line);
    } else if (holds(line, "Messaging:", &k)) {
        post_message(with_summary(text_from(line, k + 10)), kIconExclamation);
    } else if (job_line && holds(line, "M20 T0")) {
        const std::string plate = plate_index_ >= 0 && plate_index_ < kMediaSlots
                                      ? media_names_[static_cast<size_t>(plate_index_)]
                                      : std::string();
        post_message("Please load plate " + plate + job_summary_, kIconInformation);
        post(WM_VIEWER_ALERT, 1);
    } else if (this_job && holds(line, "M10 ")) {
        post_message(with_summary("Loading..."), kIconInformation);
    } else if (this_job && holds(line, "M20 ")) {
        post_message(with_summary("Searching for edge....."), kIconInformation);
    } else if (job_line && holds(line, "M28 T0")) {
        post(WM_VIEWER_ALERT, 0);
    } else if (holds(line, "initializing,", &k)) {
        startup_countdown(line, k);
    } else if (catalogue_line(line)) {
        catalogue_answer(line);
    } else if (line.starts_with("U 3 ")) {
        if (holds(line, "Image: ", &k))
            post_message(with_summary(text_from(line, k + 7)), kIconInformation);
        else if (holds(line, "Exposure Head: ", &k))
            post_message(with_summary(text_from(line, k + 15)), kIconInformation);
    } else if (job_line && holds(line, "M35 T0")) {
        post_message("Imaging Complete", kIconInformation);
    } else if (job_line && holds(line, "M40 T0")) {
        post_message("Please remove the Plate from the Stage", kIconInformation);
        post(WM_VIEWER_ALERT, 1);
    } else if (job_line && holds(line, "M45 T0")) {
        clear_job();
    } else if (job_line && holds(line, "M40")) {
        post_message(with_summary("Unloading..."), kIconInformation);
        post(WM_VIEWER_PROGRESS, 0);
    } else if (job_line && holds(line, "M50")) {
        post_message("", kIconInformation);
    } else if (job_line && holds(line, "M30")) {
        post_message(with_summary("Exposing..."), kIconInformation);
    } else if (this_job && holds(line, "M99")) {
        clear_job();
    } else if (line.starts_with("F M99")) {
        clear_job();
    } else if (line.starts_with("ML M99") || line.starts_with("MU M99")) {
        job_summary_.clear();
        post_message("", kIconInformation);
    } else if (holds(line, "Autoloader:") && !holds(line, "plate mainscan verification disabled")) {
        post_message(wrap_message(cut(text_from(line, 10), 383)), kIconExclamation);
    } else if (holds(line, "Exposure Head:", &k)) {
        post_message(wrap_message(cut(text_from(line, k + 14), 383)), kIconExclamation);
    } else {
        return false;
    }
    return true;
}

void CCommsThread::clear_job()
{
    job_summary_.clear();
    post_message("", kIconInformation);
    post(WM_VIEWER_ALERT, 0);
    post(WM_VIEWER_PROGRESS, 0);
}

void CCommsThread::status_report(std::string_view line)
{
    int32_t v = number_at(line, 1);
    // A device that restarted between two polls reports the state shown before its
    // count-down; that report still ends the count-down.
    if (v == status_index_ && startup_total_ == 0)
        return;
    if (v < 0 || v > 3)
        v = 4;
    if (status_index_ != kStatusQuerying) {
        if (v != status_index_)
            post_status(v);
        status_index_ = v;
        if (startup_total_ != 0) {
            post(WM_VIEWER_PROGRESS, 0);
            startup_total_ = 0;
        }
    }
    if (catalogue_complete_ && status_index_ != kStatusQuerying)
        restarting_ = false;
    if (!catalogue_complete_ && status_index_ == 0)
        begin_catalogue_read();
}

void CCommsThread::startup_countdown(std::string_view line, size_t at)
{
    const int64_t t = number_at(line, at + 13);
    // A question the device restarted under is never answered.
    in_flight_.clear();
    catalogue_asks_.fill(0);
    // After the start-up the whole catalogue is read again.
    rereading_ = false;
    // A read the restart broke off is not taken up where it was: the slots read before it
    // may hold another catalogue now. The device's next report begins the read anew.
    if (media_index_ != 0 || resolution_index_ != 0 || status_index_ == kStatusQuerying) {
        media_index_ = 0;
        resolution_index_ = 0;
        status_index_ = -1;
    }
    restarting_ = true;
    startup_line_ = cut(line, 255);
    if (startup_total_ == 0) {
        startup_total_ = static_cast<int32_t>(std::clamp<int64_t>(t + 20, INT32_MIN, INT32_MAX));
        post(WM_VIEWER_PROGRESS, 10);
        catalogue_complete_ = false;
        return;
    }
    const int64_t percent = (startup_total_ - t) * 100 / startup_total_;
    post(WM_VIEWER_PROGRESS, static_cast<uintptr_t>(std::clamp<int64_t>(percent, 0, 100)));
}

size_t CCommsThread::current_slot() const
{
    return media_index_ > 0 ? static_cast<size_t>(media_index_ - 1)
                            : static_cast<size_t>(kMediaSlots + resolution_index_ - 1);
}

std::string CCommsThread::current_question() const
{
    if (media_index_ > 16)
        return "CP P" + std::to_string(media_index_ - 16);
    if (media_index_ > 0)
        return "CM P" + std::to_string(media_index_);
    if (resolution_index_ > 0)
        return "CR R" + std::to_string(resolution_index_);
    return {};
}

void CCommsThread::begin_catalogue_read()
{
    // Questions of an earlier read still in flight stay so: their answers may yet come.
    if (!rereading_) {
        media_names_.fill(std::string());
        media_values_.fill(0);
        given_up_.fill(false);
        reread_ended_.reset();
    }
    media_index_ = 1;
    resolution_index_ = 0;
    status_index_ = kStatusQuerying;
    post_status(kStatusQuerying);
    post(WM_VIEWER_PROGRESS, 0);
    if (seek_slot())
        ask_catalogue();
}

bool CCommsThread::seek_slot()
{
    // From the current slot on, to the first the read asks: every slot, or in a re-read only
    // those given up. False past the last.
    const auto asked = [&] { return !rereading_ || given_up_[current_slot()]; };
    for (; media_index_ != 0; ++media_index_) {
        if (media_index_ > kMediaSlots) {
            media_index_ = 0;
            resolution_index_ = 1;
            if (!rereading_)
                resolutions_.fill(0);
            break;
        }
        if (asked())
            return true;
    }
    for (; resolution_index_ != 0 && resolution_index_ <= kResolutionSlots; ++resolution_index_)
        if (asked())
            return true;
    resolution_index_ = 0;
    return false;
}

void CCommsThread::advance_catalogue(bool answered)
{
    const bool from_media = media_index_ != 0;
    if (from_media)
        ++media_index_;
    else
        ++resolution_index_;
    if (seek_slot()) {
        // No progress at the step from the media to the resolutions.
        const bool media = media_index_ != 0;
        const int32_t progress = media ? media_index_ * 100 / 32 : (resolution_index_ + 24) * 100 / 32;
        ask_catalogue();
        if (media == from_media)
            post(WM_VIEWER_PROGRESS, static_cast<uintptr_t>(progress));
        return;
    }
    catalogue_complete_ = true;
    post(WM_VIEWER_PROGRESS, 0);
    status_index_ = -1;
    if (rereading_) {
        rereading_ = false;
        reread_ended_ = platform::tick_count();
    }
    if (!answered) {
        send("W\r");
        own_poll_pending_ = true;
        own_poll_tick_ = platform::tick_count();
    }
}

void CCommsThread::ask_given_up_again()
{
    // A page asks for the lists: the slots a read gave up are asked again, so that answers the
    // line lost for a while do not leave their media unknown until the device's next start.
    if (!catalogue_complete_ || status_index_ != 0 || query_running() ||
        std::find(given_up_.begin(), given_up_.end(), true) == given_up_.end())
        return;
    if (reread_ended_ && platform::tick_count() - *reread_ended_ < kRereadOutcomeMs)
        return;
    log_entry(std::to_string(static_cast<int32_t>(platform::tick_count())) +
              ":the lists were asked for: the slots given up are asked again\r\n");
    catalogue_complete_ = false;
    rereading_ = true;
    begin_catalogue_read();
}

void CCommsThread::ask_catalogue()
{
    const std::string question = current_question();
    int& asks = catalogue_asks_[current_slot()];
    if (asks >= kCatalogueTries) {
        // Asked often enough: the slot is taken as an error answer fills it, and the read goes on.
        std::string entry = std::to_string(static_cast<int32_t>(platform::tick_count()));
        entry += ':';
        entry += question;
        entry += " asked ";
        entry += std::to_string(kCatalogueTries);
        entry += " times without a whole answer, taken as ";
        if (media_index_ != 0) {
            entry += "Unknown ";
            entry += std::to_string(media_index_);
        } else {
            entry += "empty";
        }
        entry += "\r\n";
        log_entry(entry);
        given_up_[current_slot()] = true;
        if (media_index_ != 0)
            media_reply({}, false);
        else
            resolution_reply({}, false);
        return;
    }
    ++asks;
    send(question + "\r");
    in_flight_.push_back(question);
    // Past every question of two reads, the oldest is lost for good.
    if (in_flight_.size() > 2 * (kMediaSlots + kResolutionSlots))
        in_flight_.pop_front();
    asked_tick_ = platform::tick_count();
}

void CCommsThread::catalogue_answer(std::string_view line)
{
    // The device answers in the order it was asked: a line that answers a question in
    // flight was preceded by the answers of those asked before it, or they were lost.
    const std::string asked = current_question();
    const bool numbered = names_slot(line);
    const bool error = !numbered && !line.starts_with("CR R");
    const auto fits = [&](const std::string& question) {
        return numbered ? answers_slot(question, line) : may_answer(line, question);
    };
    const auto first = std::find_if(in_flight_.begin(), in_flight_.end(), fits);
    if (first == in_flight_.end())
        return;  // no question in flight asked for it
    const bool current = *first == asked;
    // An answer that names no slot: when another question in flight may have asked for it as
    // well as the current one, it belongs to neither, and the current one is asked again.
    const auto another = [&](const std::string& question) { return question != asked && fits(question); };
    const bool ambiguous = !numbered && std::find(first, in_flight_.end(), asked) != in_flight_.end() &&
                           std::any_of(first, in_flight_.end(), another);
    in_flight_.erase(in_flight_.begin(), first + 1);
    if (ambiguous) {
        ask_catalogue();
        return;
    }
    if (!current)
        return;
    // A damaged answer is as good as lost: the question is asked again once overdue.
    if (!error && !whole_answer(line))
        return;
    given_up_[current_slot()] = false;
    if (media_index_ != 0)
        media_reply(line, !error);
    else
        resolution_reply(line, !error);
}

void CCommsThread::catalogue_overdue()
{
    // Overdue while the device said other things (or only damaged answers): asked again. A
    // device silent since is the keep-alive's to report; its next report starts the read again.
    if (status_index_ != kStatusQuerying || awaiting_reply_ || current_question().empty())
        return;
    if (platform::tick_count() - asked_tick_ > kKeepAliveMs)
        ask_catalogue();
}

void CCommsThread::media_reply(std::string_view line, bool answered)
{
    const auto slot = static_cast<size_t>(media_index_ - 1);
    catalogue_asks_[slot] = 0;
    if (answered) {
        media_names_[slot].clear();
        media_values_[slot] = 0;
        const size_t open = line.find('"');
        const size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
        if (close != std::string_view::npos) {
            media_names_[slot] = cut(line.substr(open + 1, close - open - 1), 127);
            const size_t e = line.find('E', close);
            if (e != std::string_view::npos && e > 0)
                media_values_[slot] = number_at(line, e + 1);
        }
    } else {
        media_names_[slot] = "Unknown " + std::to_string(media_index_);
        media_values_[slot] = 0;
    }
    advance_catalogue(answered);
}

void CCommsThread::resolution_reply(std::string_view line, bool answered)
{
    catalogue_asks_[current_slot()] = 0;
    if (answered)
        resolutions_[static_cast<size_t>(resolution_index_ - 1)] = number_at(line, 7);
    advance_catalogue(answered);
}

}  // namespace vq::platewatch
