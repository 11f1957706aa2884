/*
 * Builds a session from a machine and the engine chosen for it, runs commands one at a time as
 * verbs, and prints what they answer as plain lines, an echo or JSON records. A command passes
 * through the verb lookup, the argument count check and the verb itself; then the trace is flushed
 * and reports pending in the machine may replace the answer. Execute returns the answer without
 * printing it, so the caller hands it to PrintAnswer afterwards. PrintCommandHead, where used,
 * comes before Execute and leaves a flag by which the answer line aligns itself.
 */
#include "cli/scenario/session.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>

#include "cli/trace/chrome_trace.h"
#include "cli/scenario/echo.h"
#include "engines/engine_factory.h"
#include "cli/trace/json_line.h"
#include "cli/scenario/suggest.h"
#include "cli/scenario/verbs.h"
#include "sim/value_text.h"

namespace cli {

std::string Location::Text() const { return fmt::format("{}:{}", file, line); }

// An engine that cannot be made or a filter that does not parse gives null. The filter is parsed
// against the device names of the built machine, so this comes after construction, and tracing
// starts only once the filter is in place.
std::unique_ptr<Session> Session::Create(sim::MachineConfig config, const SessionOptions& options, std::string* error) {
  std::unique_ptr<sim::Engine> engine = engines::MakeEngine(options.engine, error);
  if (engine == nullptr) return nullptr;
  if (options.trace_functions) engine->LocateAccesses();
  std::unique_ptr<Session> s(new Session(std::move(config), options, std::move(engine)));
  if (!s->filter_.Parse(options.trace_filter, DeviceNames(s->machine()), error)) return nullptr;
  // Asks the session's own options, because the constructor clears chrome for the other formats. A
  // Chrome trace therefore records even when trace itself is off in the options passed in.
  s->SetTrace(options.trace || s->options_.chrome != nullptr);
  return s;
}

Session::Session(sim::MachineConfig config, const SessionOptions& options, std::unique_ptr<sim::Engine> engine)
    : options_(options), engine_(std::move(engine)), machine_(std::make_unique<sim::Machine>(std::move(config))) {
  // The machine gets a bare pointer; engine_ is declared before machine_, so it is destroyed after
  // it.
  machine_->SetEngine(engine_.get());
  waits_.Attach(*machine_);
  // The canaries stay out of RAM, so that a script reads what it reads unchecked.
  if (options_.checked) checks_ = std::make_unique<sim::checks::CheckSet>(*machine_);
  if (!options_.show_secrets) {
    secrets_ = std::make_unique<Secrets>();
    machine_->SetRedactor(secrets_.get());
  }
  // From here on the trace code can use trace_out without asking whether it is null.
  if (options_.trace_out == nullptr) options_.trace_out = options_.out;
  // Afterwards a non-null chrome alone means that the trace goes there, and the printing code need
  // not look at the format again.
  if (options_.trace_format != "chrome") options_.chrome = nullptr;
  // SetTrace prints the text header only on a change from off to on, so the flag has to start as
  // off even when a trace was requested.
  options_.trace = false;  // Create turns it on
  out_is_terminal_ = ::isatty(::fileno(options_.out)) != 0;
}

Session::~Session() = default;

void Session::FlushOutput() {
  std::fflush(options_.out);
  if (options_.trace_out != options_.out) std::fflush(options_.trace_out);
}

namespace {

// Names the unknown verb; a known first word of longer verbs gets their
// second words listed ("log frob": log takes clear, ec, count).
Answer UnknownVerb(const std::vector<std::string>& tokens) {
  std::vector<std::string> first_words, seconds;
  // The verb "log ec" gives the first word "log" and, when the command began with "log", the
  // second word "ec". A one-word verb has no space, so substr takes the whole name.
  for (const std::string& name : VerbNames()) {
    size_t space = name.find(' ');
    std::string first = name.substr(0, space);
    if (std::find(first_words.begin(), first_words.end(), first) == first_words.end()) first_words.push_back(first);
    if (space != std::string::npos && first == tokens[0]) seconds.push_back(name.substr(space + 1));
  }
  if (!seconds.empty()) {
    std::string list;
    for (const std::string& s : seconds) list += (list.empty() ? "" : ", ") + s;
    std::string what =
        tokens.size() > 1 ? fmt::format("'{} {}'", tokens[0], tokens[1]) : fmt::format("'{}' alone", tokens[0]);
    return Answer::Err(fmt::format("unknown verb {}: {} takes {}", what, tokens[0], list));
  }
  return Answer::Err(fmt::format("unknown verb '{}'{}", tokens[0], DidYouMean(tokens[0], first_words)));
}

}  // namespace

Answer Session::Execute(const std::vector<std::string>& tokens) {
  if (tokens.empty()) return Answer::Err("empty command");
  size_t used = 0;
  const VerbRow* row = FindVerb(tokens, &used);
  if (row == nullptr) return UnknownVerb(tokens);
  // used counts the tokens that the verb's name took up; what remains are its arguments.
  Args args(std::vector<std::string>(tokens.begin() + static_cast<std::ptrdiff_t>(used), tokens.end()));
  int want = FixedArgCount(row->args);
  // With a negative count the check is skipped and the verb gets however many arguments came.
  if (want >= 0 && args.size() != static_cast<size_t>(want))
    return Answer::Err(fmt::format("'{}' takes {} argument{} ({}), got {}", row->name, want, want == 1 ? "" : "s",
                                   *row->args ? row->args : "none", args.size()));
  Answer a = row->run(*this, args);
  // Writes out the run of alike accesses still being folded, so that it stands before the
  // residency lines and the note below.
  FlushTrace();
  // A run stopped past the runaway budget answers alike on both engines;
  // the image engine's own account of the stop is dropped with it.
  std::string runaway = machine_->TakeRunaway();
  // All three reports are taken before one is chosen, so that one which loses out does not turn up
  // in the next command's answer.
  std::string fault = machine_->TakeEngineFault();
  std::string finding = machine_->TakeFirmwareFinding();
  // A runaway replaces even an error; a fault or a finding replaces only an OK answer, so that the
  // verb's own error is kept.
  if (!runaway.empty())
    a = Answer::Err(runaway);
  else if (!fault.empty() && a.ok())
    a = Answer::Err("engine fault: " + fault);
  else if (!finding.empty() && a.ok())
    a = Answer::Err(finding);
  // Added after the choice above, so that an answer turned into an error still carries them.
  for (const RunWarning& w : waits_.Take()) a.warnings.push_back(w.text);
  if (options_.trace) {
    PrintNewSmiRecords();
    if (!a.note.empty()) PrintNote(a.note);
  }
  return a;
}

// Findings replace even an answer that is already an error, and several are joined by "; " into
// one reason.
Answer Session::Judged(Answer answer) {
  if (checks_ == nullptr || !checks_->any()) return answer;
  std::string text;
  for (const sim::checks::Finding& f : checks_->Take()) text += (text.empty() ? "" : "; ") + f.Text();
  return Answer::Err(text);
}

void Session::PrintAnswer(const Location& where, const std::string& command, const Answer& answer) {
  if (!answer.ok() && !answer.origin.empty()) return;  // printed at its origin
  PrintAnswerLine(where, command, answer);
  // The warnings follow the answer: in the echo as notes, else on
  // standard error, so that the answers keep their form.
  if (options_.json) return;
  // Answers still in the buffer go out first, so that a warning on standard error follows the
  // answer it belongs to.
  if (options_.echo == Echo::Off && !answer.warnings.empty()) FlushOutput();
  for (const std::string& w : answer.warnings) {
    if (options_.echo != Echo::Off)
      fmt::print(options_.out, "  (warning: {})\n", w);
    else
      fmt::print(stderr, "platsmm: {}: warning: {}\n", where.Text(), w);
  }
  // PrintAnswerLine flushed before these warnings were written, so a terminal needs a second
  // flush.
  if (out_is_terminal_ && !answer.warnings.empty()) std::fflush(options_.out);
}

void Session::PrintAnswerLine(const Location& where, const std::string& command, const Answer& answer) {
  if (!options_.json && options_.echo != Echo::Off) {
    // After a printed head and its trace the arrow stands in the answer column.
    std::string indent = head_printed_ ? std::string(EchoHead(where, command).size(), ' ') : std::string();
    // Location and command are left to the head when one was printed. Both this and the indent
    // read head_printed_, so it is cleared only after them.
    bool full = options_.echo == Echo::Full && !head_printed_;
    head_printed_ = false;
    fmt::print(options_.out, "{}{}", indent, EchoLine(full ? where : Location{}, command, answer));
    if (out_is_terminal_) std::fflush(options_.out);
    return;
  }
  if (!options_.json) {
    if (answer.ok())
      fmt::print(options_.out, "{}\n", answer.Line());
    else
      fmt::print(options_.out, "ERR {}: {}\n", where.Text(), answer.reason);
    if (out_is_terminal_) std::fflush(options_.out);
    return;
  }
  // The ordered type writes the keys as they are set here; reason, note and warnings appear only
  // when there is something to tell.
  nlohmann::ordered_json j;
  j["type"] = "answer";
  j["file"] = where.file;
  j["line"] = where.line;
  j["command"] = command;
  j["status"] = answer.ok() ? "OK" : "ERR";
  // Numbers as JSON numbers, as everywhere in the JSON output; byte
  // strings and words as the text the answer line shows.
  if (answer.kind == Answer::Kind::Number)
    j["value"] = answer.number;
  else if (answer.has_value())
    j["value"] = answer.ValueText();
  if (!answer.ok()) j["reason"] = answer.reason;
  if (!answer.note.empty()) j["note"] = answer.note;
  if (!answer.warnings.empty()) j["warnings"] = answer.warnings;
  fmt::print(options_.out, "{}\n", JsonLine(j));
  if (out_is_terminal_) std::fflush(options_.out);
}

// Notes follow the trace, in its stream.
void Session::PrintNote(const std::string& note) {
  if (options_.chrome != nullptr)
    options_.chrome->Note(note, machine_->clock().now_ns());
  else
    PrintRecord(options_.trace_out, "note", fmt::format("  ({})\n", note), note);
}

void Session::PrintToolStep(const std::string& step) {
  if (!options_.trace) return;
  // Accesses still being folded and residency lines not yet printed happened before this step, so
  // they go out first.
  FlushTrace();
  PrintNewSmiRecords();
  if (options_.chrome != nullptr)
    options_.chrome->Note(step, machine_->clock().now_ns());
  else
    PrintRecord(options_.trace_out, "tool", fmt::format("  {:<14} {}\n", "os-tool", step), step);
}

void Session::PrintCommandHead(const Location& where, const std::string& command) {
  if (options_.json || options_.echo != Echo::Full || !options_.trace) return;
  std::string head = EchoHead(where, command);
  // Trailing blanks are cut only from the printed line; PrintAnswerLine measures the uncut head
  // for its indent. If the head were all blanks, npos + 1 would wrap to 0 and the line be empty.
  fmt::print(options_.out, "{}\n", head.substr(0, head.find_last_not_of(' ') + 1));
  head_printed_ = true;
}

void Session::PrintHeading(const std::string& text) {
  if (options_.json || options_.echo == Echo::Off) return;
  fmt::print(options_.out, "\n{}\n", text);
}

void Session::PrintText(const std::string& text) { PrintRecord(options_.out, "text", text, text); }

// plain brings its own line end, while the JSON record gets one here. The record takes text
// without the decoration, so a note loses its parentheses under --json.
void Session::PrintRecord(FILE* out, const char* type, const std::string& plain, const std::string& text) {
  if (!options_.json) {
    fmt::print(out, "{}", plain);
    return;
  }
  nlohmann::ordered_json j;
  j["type"] = type;
  j["text"] = text;
  fmt::print(out, "{}\n", JsonLine(j));
}

}  // namespace cli
