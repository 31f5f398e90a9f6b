// A command's option table, declared with CLI11, and the parse of its command line.
//
// Each command declares its options in a function of its own (its table): the recording's file (or
// the manifest) as the one positional argument, its flags, and its options with a value, each value
// read by a checked function of cli_values.h. ParseCommandLine builds the table and parses argv[2..]
// (argv[1] is the command). Whatever is wrong with the command line ends in one line
// "quorvin-cli: why" and the command's usage on err, and the command exits with 2:
//   - an argument that begins with '-' and is no option of the command: "unknown option --x";
//   - a second positional argument: the table's words ("more than one file given");
//   - an option at the end without its value: "--x needs a value", or the table's words;
//   - a value its checked function refuses: the table's words for it, mostly with the value;
//   - a required option or positional argument missing: the table's words.
// When several things are wrong, an unknown option or extra argument is named first. An option
// given twice counts with its last value (each one is checked), as the commands always took it;
// --region-like options keep every value. "--x=value" is taken like "--x value".
//
// --help is not CLI11's: CliMain prints the hand-written help (cli.cpp) before any command parses.
// No exception leaves ParseCommandLine: CLI11 throws on parse errors (and on a malformed table), and
// both are caught inside and become the message.
//
// A CommandLine lives inside one ParseCommandLine call, on the calling thread. Only the cli's own
// sources include this header: CLI11's include folder is theirs alone (src/cli/CMakeLists.txt).
#pragma once

#include "cli/cli_values.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the refusal of a value says, made from the value as given.
using Refusal = std::function<std::string(const std::string& value)>;

// A refusal that says text; one that says text followed by the value.
Refusal Says(std::string text);
Refusal SaysWithValue(std::string text);

// Stores a parsed value into target.
template <typename T>
auto Into(T& target)
{
    return [&target](const T& value) { target = value; };
}

class CommandLine {
public:
    CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // The command's one positional argument, required: missing when none is given, tooMany for a
    // second one. A text that begins with '-' is an unknown option, not a file.
    void Positional(std::string& target, std::string missing, std::string tooMany);

    // The command's positional arguments, from nMin to nMax of them (a case command's case file and what
    // follows it): fewer are refused with missing, more with tooMany. A text that begins with '-' is an
    // unknown option, unless bNegative and a digit follows the '-' (a negative number: "-12.5").
    void Positionals(std::vector<std::string>& target, size_t nMin, size_t nMax, std::string missing,
                     std::string tooMany, bool bNegative = true);

    // A flag: target becomes value ("--no-cache" clears what is on by default). "--json=..." is refused.
    void Flag(const std::string& name, bool& target, bool value = true);

    // An option with one value: parse (std::string_view -> std::optional<T>) reads it, store gets what
    // it read, refuse words a value parse does not take. Given twice, each value is read and stored in
    // turn, so the last one counts; a collecting store keeps them all.
    template <typename Parse, typename Store>
    CLI::Option* Value(const std::string& name, Parse parse, Store store, Refusal refuse)
    {
        CLI::Option* option = AddValueOption(name);
        // The check and the store are both CLI11 validators, run on each value in turn; each reads the
        // text itself, the store only once the check has taken it.
        option->check(CLI::Validator(
            [this, parse, refuse](std::string& text) -> std::string {
                if (parse(std::string_view(text)))
                    return {};
                return Refuse(refuse(text));
            },
            ""));
        option->each([parse, store](const std::string& text) { store(*parse(std::string_view(text))); });
        return option;
    }

    // A value kept as given (a path), for store or into target. With whyEmpty, an empty value is
    // refused with it, and it is also what a value missing at the end of the command line says
    // ("--import needs a file").
    CLI::Option* Text(const std::string& name, std::function<void(const std::string&)> store,
                      std::string whyEmpty = {});
    CLI::Option* Text(const std::string& name, std::string& target, std::string whyEmpty = {});

    // The option must be given; without it the command line is refused with why.
    void Require(CLI::Option* option, std::string why);

    // Parses argv[2..]; the words of the first thing wrong, or nothing when all is well.
    std::optional<std::string> Parse(int argc, char** argv);

private:
    CLI::Option* AddValueOption(const std::string& name);
    // Keeps the first refusal of a value (CLI11 reports it only inside its own message) and returns it.
    std::string Refuse(std::string why);
    std::string WhyMissingValue(const std::string& lastArgument) const;
    std::string WhyRequired() const;

    CLI::App m_app;
    std::string m_refusal;       // the first value refused
    std::string m_tooMany;       // a second positional argument
    std::map<const CLI::Option*, std::string> m_missingValue;  // option at the end without a value
    std::map<const CLI::Option*, std::string> m_required;      // required option not given
    // Positionals: where they go, how many are taken, and what too few say.
    std::vector<std::string>* m_pPositionals = nullptr;
    size_t m_nMinPositionals = 0, m_nMaxPositionals = 0;
    std::string m_missingPositionals;
};

// --mask (ParseMask) in a command's table, given any number of times: each value is kept, in order. A
// value ParseMask refuses says "--mask VALUE: why".
void DeclareMasks(CommandLine& line, std::vector<MaskOption>& masks);

// Declares a command's options on a fresh command line with declare (the command's option table),
// then parses argv[2..]. True when the command line is good and declare's stores have run; else
// prints "quorvin-cli: why" and usage on err and returns false (the command exits with kExitUsage).
bool ParseCommandLine(int argc, char** argv, const char* usage, FILE* err,
                      const std::function<void(CommandLine&)>& declare);
