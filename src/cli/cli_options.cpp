#include "cli/cli_options.h"
#include "cli/cli_common.h"
#include "cli/cli_values.h"

#include <utility>
#include <vector>

Refusal Says(std::string text)
{
    return [text = std::move(text)](const std::string&) { return text; };
}

Refusal SaysWithValue(std::string text)
{
    return [text = std::move(text)](const std::string& value) { return text + value; };
}

CommandLine::CommandLine()
{
    // --help is answered by CliMain with the hand-written help, before a command parses.
    m_app.set_help_flag();
    // Left-over arguments are collected rather than thrown, so that Parse can name an unknown option
    // before whatever else is wrong, as the commands always have.
    m_app.allow_extras(true);
}

CLI::Option* CommandLine::AddValueOption(const std::string& name)
{
    // Every value reaches the checks and the store in order, so the last one counts; CLI11's default
    // would refuse an option given twice.
    return m_app.add_option(name)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void CommandLine::Positional(std::string& target, std::string missing, std::string tooMany)
{
    CLI::Option* option = m_app.add_option("file")->expected(1);
    option->check(CLI::Validator(
        [this](std::string& text) -> std::string {
            // CLI11 takes "-5" (a negative number) or anything after "--" as a positional argument.
            return !text.empty() && text[0] == '-' ? Refuse("unknown option " + text) : std::string();
        },
        ""));
    option->each([&target](const std::string& text) { target = text; });
    option->required();
    m_required[option] = std::move(missing);
    m_tooMany = std::move(tooMany);
}

void CommandLine::Positionals(std::vector<std::string>& target, size_t nMin, size_t nMax, std::string missing,
                              std::string tooMany, bool bNegative)
{
    // Bound to the vector, CLI11 takes every positional argument into it, in order.
    CLI::Option* option = m_app.add_option("files", target);
    option->check(CLI::Validator(
        [this, bNumbers = bNegative](std::string& text) -> std::string {
            const bool bNegative = bNumbers && text.size() > 1 && text[0] == '-' && text[1] >= '0' && text[1] <= '9';
            return !text.empty() && text[0] == '-' && !bNegative ? Refuse("unknown option " + text) : std::string();
        },
        ""));
    m_pPositionals = &target;
    m_nMinPositionals = nMin;
    m_nMaxPositionals = nMax;
    m_missingPositionals = std::move(missing);
    m_tooMany = std::move(tooMany);
}

void CommandLine::Flag(const std::string& name, bool& target, bool value)
{
    CLI::Option* option = m_app.add_flag(name)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // A flag given plainly reads "true"; "--json=x" reads "x".
    option->check(CLI::Validator(
        [this, name](std::string& text) -> std::string {
            return text == "true" ? std::string() : Refuse(name + " takes no value");
        },
        ""));
    option->each([&target, value](const std::string&) { target = value; });
}

CLI::Option* CommandLine::Text(const std::string& name, std::function<void(const std::string&)> store,
                               std::string whyEmpty)
{
    const bool bEmptyTaken = whyEmpty.empty();
    CLI::Option* option = Value(
        name,
        [bEmptyTaken](std::string_view text) { return text.empty() && !bEmptyTaken ? std::nullopt : ParseText(text); },
        std::move(store), Says(whyEmpty));
    if (!bEmptyTaken)
        m_missingValue[option] = std::move(whyEmpty);
    return option;
}

CLI::Option* CommandLine::Text(const std::string& name, std::string& target, std::string whyEmpty)
{
    return Text(name, Into(target), std::move(whyEmpty));
}

void CommandLine::Require(CLI::Option* option, std::string why)
{
    option->required();
    m_required[option] = std::move(why);
}

std::string CommandLine::Refuse(std::string why)
{
    if (m_refusal.empty())
        m_refusal = why;
    return why;
}

std::string CommandLine::WhyMissingValue(const std::string& lastArgument) const
{
    // CLI11 takes whatever follows an option as its value, so a value is missing only when the option
    // is the last argument ("--channel", or "--channel=" with nothing after it).
    const std::string name = lastArgument.substr(0, lastArgument.find('='));
    const CLI::Option* option = m_app.get_option_no_throw(name);
    const auto said = m_missingValue.find(option);
    return said != m_missingValue.end() ? said->second : name + " needs a value";
}

std::string CommandLine::WhyRequired() const
{
    // The first one missing in the table's order, as CLI11 checks them.
    for (const CLI::Option* option : m_app.get_options()) {
        const auto said = m_required.find(option);
        if (said != m_required.end() && option->count() == 0)
            return said->second;
    }
    return {};
}

std::optional<std::string> CommandLine::Parse(int argc, char** argv)
{
    std::optional<std::string> failure;
    try {
        // argv[1], the command, stands where CLI11 expects the program's name.
        m_app.parse(argc - 1, argv + 1);
    } catch (const CLI::ArgumentMismatch& e) {
        failure = argc > 2 ? WhyMissingValue(argv[argc - 1]) : std::string(e.what());
    } catch (const CLI::RequiredError& e) {
        const std::string why = WhyRequired();
        failure = why.empty() ? std::string(e.what()) : why;
    } catch (const CLI::Error& e) {
        // A refused value says its own words; anything else (not expected) CLI11's.
        failure = e.what();
    }
    const std::vector<std::string> extras = m_app.remaining();
    if (!extras.empty()) {
        const std::string& first = extras.front();
        return !first.empty() && first[0] == '-' ? "unknown option " + first : m_tooMany;
    }
    if (!m_refusal.empty())
        return m_refusal;
    if (!failure && m_pPositionals && m_pPositionals->size() < m_nMinPositionals)
        return m_missingPositionals;
    if (!failure && m_pPositionals && m_pPositionals->size() > m_nMaxPositionals)
        return m_tooMany;
    return failure;
}

void DeclareMasks(CommandLine& line, std::vector<MaskOption>& masks)
{
    line.Value(
        "--mask", [](std::string_view text) { return ParseMask(text); },
        [&masks](const MaskOption& m) { masks.push_back(m); },
        [](const std::string& value) {
            std::string why;
            ParseMask(value, &why);
            return "--mask " + value + ": " + why;
        });
}

bool ParseCommandLine(int argc, char** argv, const char* usage, FILE* err,
                      const std::function<void(CommandLine&)>& declare)
{
    std::optional<std::string> why;
    try {
        CommandLine line;
        declare(line);
        why = line.Parse(argc, argv);
    } catch (const CLI::Error& e) {
        // A table CLI11 cannot build (a name given twice): a fault of the program, said as such.
        why = std::string("the option table cannot be built: ") + e.what();
    }
    if (!why)
        return true;
    UsageError(err, *why, usage);
    return false;
}
