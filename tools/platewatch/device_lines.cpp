// The device's lines: rules 1 to 5 each in turn, then the first of the chain that matches.
#include "tools/platewatch/comms_thread.h"

#include "tools/platewatch/viewer_messages.h"

#include <algorithm>
#include <cctype>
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

// Whether a catalogue line answers `question` ("CM P2", "CR R3"): it names the same slot.
bool answers_slot(std::string_view question, std::string_view line)
{
    return line.starts_with(question) &&
           (line.size() == question.size() || !std::isdigit(static_cast<unsigned char>(line[question.size()])));
}

// Whether a catalogue line names its slot ("CM P2 ...", "CR R3 ..."); error answers do not.
bool numbered_answer(std::string_view line)
{
    return (line.starts_with("CM P") || line.starts_with("CP P") || line.starts_with("CR R")) && line.size() > 4 &&
           std::isdigit(static_cast<unsigned char>(line[4]));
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
    } else if (restart_waits_ && (line.starts_with("CM ") || line.starts_with("CP ") || line.starts_with("C E") ||
                                  line.starts_with("CR "))) {
        // The answer to the question the restarted read abandoned; one naming another slot
        // answers a question abandoned before it, and is dropped.
        if (!numbered_answer(line) || answers_slot(abandoned_, line)) {
            restart_waits_ = false;
            catalogue_asked_ = false;
            abandoned_.clear();
            ask_catalogue("CM P1\r");
        }
    } else if (!abandoned_.empty() && abandoned_ != question_ && answers_slot(abandoned_, line)) {
        // It came after the read asked again. Asked again itself, the first answer is taken
        // and this one, the second, dropped here.
        abandoned_.clear();
    } else if (line.starts_with("CM P")) {
        if (media_index_ != 0 && number_at(line, 4) == media_index_)
            media_reply(line, true);
        else if (media_index_ != 0)
            media_reply(line, false);
    } else if (line.starts_with("CM E") && media_index_ != 0) {
        media_reply(line, false);
    } else if (line.starts_with("CP P")) {
        if (media_index_ != 0 && number_at(line, 4) == media_index_ - 16)
            media_reply(line, true);
        else if (media_index_ != 0)
            media_reply(line, false);
    } else if ((line.starts_with("CP E") || line.starts_with("C E")) && media_index_ != 0) {
        media_reply(line, false);
    } else if (line.starts_with("CR R")) {
        if (resolution_index_ != 0)
            resolution_reply(line, true);
    } else if (line.starts_with("CR E") && resolution_index_ != 0) {
        resolution_reply(line, false);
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
    if (!catalogue_complete_ && status_index_ == 0) {
        // The keep-alive gave up on a question of the read before; its answer may still come.
        abandoned_.clear();
        if (catalogue_asked_) {
            restart_waits_ = true;
            restart_tick_ = platform::tick_count();
            abandoned_ = question_;
        } else {
            ask_catalogue("CM P1\r");
        }
        media_index_ = 1;
        media_names_.fill(std::string());
        media_values_.fill(0);
        status_index_ = kStatusQuerying;
        post_status(kStatusQuerying);
        post(WM_VIEWER_PROGRESS, 0);
    }
}

void CCommsThread::startup_countdown(std::string_view line, size_t at)
{
    const int64_t t = number_at(line, at + 13);
    // A question the device restarted under is never answered.
    catalogue_asked_ = false;
    restart_waits_ = false;
    abandoned_.clear();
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

void CCommsThread::ask_catalogue(const std::string& question)
{
    send(question);
    catalogue_asked_ = true;
    question_ = question.substr(0, question.find('\r'));
}

void CCommsThread::late_answer_lost()
{
    if (!restart_waits_ || platform::tick_count() - restart_tick_ <= kKeepAliveMs)
        return;
    // The line lost it: the read asks from its first slot, and should the answer still
    // come, its slot tells it from the new ones.
    restart_waits_ = false;
    catalogue_asked_ = false;
    ask_catalogue("CM P1\r");
}

void CCommsThread::ask_media_slot()
{
    const bool first_set = media_index_ <= 16;
    ask_catalogue((first_set ? "CM P" : "CP P") + std::to_string(first_set ? media_index_ : media_index_ - 16) + "\r");
}

void CCommsThread::media_reply(std::string_view line, bool answered)
{
    catalogue_asked_ = false;
    const auto slot = static_cast<size_t>(media_index_ - 1);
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
    ++media_index_;
    if (media_index_ <= kMediaSlots) {
        ask_media_slot();
        post(WM_VIEWER_PROGRESS, static_cast<uintptr_t>(media_index_ * 100 / 32));
        return;
    }
    media_index_ = 0;
    ask_catalogue("CR R1\r");
    resolution_index_ = 1;
    resolutions_.fill(0);
}

void CCommsThread::resolution_reply(std::string_view line, bool answered)
{
    catalogue_asked_ = false;
    if (answered)
        resolutions_[static_cast<size_t>(resolution_index_ - 1)] = number_at(line, 7);
    ++resolution_index_;
    if (resolution_index_ <= kResolutionSlots) {
        ask_catalogue("CR R" + std::to_string(resolution_index_) + "\r");
        post(WM_VIEWER_PROGRESS, static_cast<uintptr_t>((resolution_index_ + 24) * 100 / 32));
        return;
    }
    resolution_index_ = 0;
    catalogue_complete_ = true;
    abandoned_.clear();
    post(WM_VIEWER_PROGRESS, 0);
    status_index_ = -1;
    if (!answered) {
        send("W\r");
        own_poll_pending_ = true;
        own_poll_tick_ = platform::tick_count();
    }
}

}  // namespace vq::platewatch
