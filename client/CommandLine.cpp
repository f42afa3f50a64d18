// The options and commands of Pyxclient.
#include "CommandLine.h"

#include "Commands.h"
#include "Format.h"
#include "protocol/ClientError.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>

namespace {

const char* const Version = "Pyxclient 2.6.5";

// The medium types the server knows.
const std::vector<std::string> media = {"CD-R", "CD-RW", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW"};

// Adds the same --medium option to a command. The check compares exactly, so "cd-r" is refused
// while parsing. Without the option the variable keeps its value, and burn() falls back to CD-R
// when that is empty.
void addMedium(CLI::App* command, std::string& medium, const char* help)
{
    command->add_option("--medium", medium, help)->check(CLI::IsMember(media))->type_name("TYPE");
}

} // namespace

namespace CommandLine {

// Declares the options, parses the arguments into the local settings, then runs the one command
// given and returns its exit status. CLI11 keeps references to the variables bound below, so they
// must live until the parse is over.
int run(int argc, char** argv)
{
    CLI::App app("Pyxclient writes files, images and audio tracks to CD and DVD on a Pyxserver, "
                 "blanks and copies "
                 "discs, and shows the server's writers.",
        "Pyxclient");
    // Exactly one command must be given; none or two is a parse error.
    app.require_subcommand(1);
    // Lets the general options also stand after the command, as in "Pyxclient projects --json".
    app.fallthrough();
    app.set_version_flag("--version", Version);
    // The exit statuses are plain text here, so a change to the Exit constants has to be repeated
    // in it.
    app.footer("Environment: PYXSERVER (HOST[:PORT],...), PYXSERVER_PASSWORD, NO_COLOR.\n"
               "Exit status: 0 done, 1 the job failed, 2 usage error, 3 cannot connect or "
               "authenticate, 130 "
               "cancelled.");

    ClientSettings client;
    // Two flags rather than a mode, because which one wins is settled only after the parse.
    bool json = false, plain = false;
    app.add_option("--server", client.server,
           "the server, HOST[:PORT], or several, comma-separated: a job goes to the best of "
           "them (default: $PYXSERVER, else the lines of $XDG_CONFIG_HOME/pyxclient/servers, "
           "else localhost:12411)")
        ->type_name("HOST[:PORT],...");
    app.add_option("--user", client.user, "log in as NAME (default: anonymous)")->type_name("NAME");
    app.add_option("--password-file", client.passwordFile,
           "read the password from FILE, which only its owner may read (mode 0600)")
        ->type_name("FILE");
    app.add_flag("--json", json, "one JSON object per line for every event, for scripts");
    app.add_flag("--plain", plain, "plain lines without bars, also on a terminal");
    app.add_flag("-v,--verbose", client.verbose, "show the raw lines of the server's tools too");

    BurnSettings burn;
    CLI::App* burnCommand = app.add_subcommand("burn",
        "upload PATHs and write them: a folder as a data disc, a .iso "
        "file as an image, .wav/.mp3/.ogg files as audio tracks");
    // The option takes any number of paths and keeps their order, which is the order
    // UploadPlan::build() receives.
    burnCommand->add_option("PATH", burn.paths, "what to write, in this order")->required();
    addMedium(burnCommand, burn.medium, "the medium to write (default: the server's, CD-R)");
    // Zero and negative numbers already fail in the parse. The upper limit is the server's own and
    // is checked by burn() once the server has sent its features.
    burnCommand
        ->add_option(
            "--copies", burn.copies, "how many discs (written in parallel on several writers)")
        ->check(CLI::PositiveNumber)
        ->type_name("N");
    // burn() sends setSpeed only for a value above zero; otherwise the choice stays with the
    // server.
    burnCommand->add_option("--speed", burn.speed, "the writing speed (default: the server's)")
        ->check(CLI::PositiveNumber)
        ->type_name("N");
    burnCommand->add_flag(
        "--verify", burn.verify, "compare every disc with the project after writing");
    // Closing the disc is the normal case: burn() sends setCloseCD unless this flag is set.
    burnCommand->add_flag("--multi", burn.multi, "leave the disc open for another session");
    // Used for data discs only. A longer name is cut to 32 bytes at most, at the start of a UTF-8
    // character.
    burnCommand
        ->add_option("--volume-id", burn.volumeID, "the volume name (default: the folder's name)")
        ->type_name("ID");
    // Also skips the check for names that become the same when cut, so it is the way out when that
    // check refuses a project.
    burnCommand->add_flag("--no-joliet", burn.noJoliet, "no Joliet names for Windows");
    burnCommand->add_flag(
        "--no-rock-ridge", burn.noRockRidge, "no Rock Ridge names, modes and times");
    burnCommand->add_flag("--hfs", burn.hfs, "add an HFS file system");
    // FILE has to be among the files to upload, compared without leading slashes: "/boot.img"
    // matches the item "boot.img".
    burnCommand
        ->add_option(
            "--boot", burn.boot, "make the disc bootable with FILE of the folder (El Torito)")
        ->type_name("FILE");
    burnCommand
        ->add_option(
            "--key", burn.key, "write KEY onto the disc: only a client with the key may add to it")
        ->type_name("KEY");
    // Accepting a key also writes it to the disc, unless --key gives another one.
    burnCommand
        ->add_option(
            "--accept-key", burn.acceptKey, "accept a disc that carries KEY (to add a session)")
        ->type_name("KEY");
    // Not sent with the job's options; it goes to the JobFollower as a prepared answer.
    burnCommand->add_flag("--accept-medium", burn.acceptMedium,
        "accept a medium of another type than --medium when one is inserted");
    burnCommand->add_flag("--dummy", burn.dummy, "a dry run with the laser off");
    burnCommand->add_flag(
        "--offline", burn.offline, "leave once the writer is reserved; the server goes on alone");
    // Wins over --offline when both are given, as burn() tests it first.
    burnCommand->add_flag("--detach", burn.detach,
        "leave at once: the job goes on offline; its number and key are printed");
    burnCommand->add_option("--notify", burn.notify, "mail ADDRESS when the job has ended")
        ->type_name("ADDRESS");
    // This name opens the project on the server and is separate from --volume-id; both fall back
    // to the name of the upload plan.
    burnCommand
        ->add_option("--project", burn.project,
            "the project's name in the spool (default: the folder's name)")
        ->type_name("NAME");

    // The values of --mode are checked against a fixed list while parsing, so any other word ends
    // as a usage error before a connection is made.
    BlankSettings blank;
    CLI::App* blankCommand = app.add_subcommand("blank", "blank a rewritable medium");
    blankCommand
        ->add_option(
            "--mode", blank.mode, "fast (the table of contents), all, or session (the last one)")
        ->check(CLI::IsMember({"fast", "all", "session"}))
        ->type_name("MODE");
    addMedium(blankCommand, blank.medium, "the medium to blank");

    CopySettings copy;
    CLI::App* copyCommand =
        app.add_subcommand("copy", "copy a disc from the server's reader onto blank media");
    copyCommand->add_option("--copies", copy.copies, "how many copies")
        ->check(CLI::PositiveNumber)
        ->type_name("N");
    addMedium(copyCommand, copy.medium, "the medium to write");
    copyCommand->add_flag(
        "--verify", copy.verify, "compare every copy of a data disc with the master");

    std::string dir, path;
    CLI::App* listCommand =
        app.add_subcommand("list", "list a folder of the server's export folder");
    listCommand->add_option("DIR", dir, "the folder (default: the export folder itself)");
    CLI::App* statCommand =
        app.add_subcommand("stat", "show one entry of the server's export folder");
    statCommand->add_option("PATH", path, "the entry")->required();
    CLI::App* projectsCommand =
        app.add_subcommand("projects", "list the saved projects and those in the spool");
    std::string removed;
    CLI::App* removeCommand =
        app.add_subcommand("remove", "remove a project of --user from the server's spool");
    removeCommand->add_option("PROJECT", removed, "the project's name")->required();
    CLI::App* passwdCommand = app.add_subcommand("passwd", "change the password of --user");
    bool watch = false;
    CLI::App* statusCommand =
        app.add_subcommand("status", "show the server's writers, queues and spool");
    statusCommand->add_flag("--watch", watch, "refresh the table every two seconds until Ctrl-C");

    CLI::App* jobsCommand =
        app.add_subcommand("jobs", "list the jobs the server shows you (--json: one per line)");
    // A string, not a number, because it may carry a server: "12" or "alpha#12". follow and cancel
    // can share it, since only one command is parsed in a run.
    std::string job;
    CLI::App* followCommand =
        app.add_subcommand("follow", "follow job N to its end, with the bars of burn");
    followCommand->add_option("N", job, "the job's number, SERVER#N when several servers are given")
        ->required()
        ->type_name("[SERVER#]N");
    CLI::App* cancelCommand = app.add_subcommand("cancel", "cancel job N");
    cancelCommand->add_option("N", job, "the job's number, SERVER#N when several servers are given")
        ->required()
        ->type_name("[SERVER#]N");

    // The two positional arguments are filled in the order they are added, so the call reads
    // "writer pause 2".
    WriterSettings writer;
    CLI::App* writerCommand = app.add_subcommand(
        "writer", "pause writer N for maintenance or resume it (the administrator's)");
    writerCommand->add_option("ACTION", writer.action, "pause or resume")
        ->required()
        ->check(CLI::IsMember({"pause", "resume"}));
    writerCommand->add_option("N", writer.number, "the writer's number, as status shows it")
        ->required()
        ->check(CLI::PositiveNumber);
    writerCommand
        ->add_option("--admin-password-file", writer.adminPasswordFile,
            "read the administrator password from FILE, which only its owner may read (mode "
            "0600)")
        ->type_name("FILE");

    // CLI11 also reports --help and --version by throwing a ParseError, and app.exit() prints the
    // text and returns 0 for them. Its various error codes are all turned into ExitUsage.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int status = app.exit(e);
        return status == 0 ? ExitDone : ExitUsage;
    }
    // --json wins over --plain. This must come before the context is built, whose constructor
    // creates the display from the mode.
    client.mode = json ? Display::Json : plain ? Display::Plain : Display::defaultMode();

    // Ties each command to its function. The lambdas hold references to the settings above and so
    // see the parsed values; they must not outlive this function.
    const std::pair<CLI::App*, std::function<int(ClientContext&)>> commands[] = {
        {burnCommand, [&](ClientContext& c) { return Commands::burn(c, burn); }},
        {blankCommand, [&](ClientContext& c) { return Commands::blank(c, blank); }},
        {copyCommand, [&](ClientContext& c) { return Commands::copy(c, copy); }},
        {listCommand, [&](ClientContext& c) { return Commands::list(c, dir); }},
        {statCommand, [&](ClientContext& c) { return Commands::stat(c, path); }},
        {projectsCommand, [&](ClientContext& c) { return Commands::projects(c); }},
        {removeCommand, [&](ClientContext& c) { return Commands::remove(c, removed); }},
        {passwdCommand, [&](ClientContext& c) { return Commands::passwd(c); }},
        {statusCommand, [&](ClientContext& c) { return Commands::status(c, watch, json); }},
        {jobsCommand, [&](ClientContext& c) { return Commands::jobs(c); }},
        {followCommand, [&](ClientContext& c) { return Commands::follow(c, job); }},
        {cancelCommand, [&](ClientContext& c) { return Commands::cancel(c, job); }},
        {writerCommand, [&](ClientContext& c) { return Commands::writer(c, writer); }},
    };
    // Declared outside the try so that the handler can still report through its display. It stays
    // null if the constructor throws, for instance over the server list.
    std::unique_ptr<ClientContext> context;
    try {
        context = std::make_unique<ClientContext>(client);
        // These work on one server's files and account.
        for (CLI::App* single :
            {listCommand, statCommand, projectsCommand, removeCommand, passwdCommand})
            if (single->parsed() && context->severalServers())
                throw ClientError(ExitUsage,
                    single->get_name() + " works on one server: give it with --server HOST[:PORT]");
        // require_subcommand(1) leaves one parsed command, so the first match is the only one.
        for (const auto& command : commands)
            if (command.first->parsed())
                return command.second(*context);
    } catch (const ClientError& e) {
        // Without a context there is no display yet, and the message goes straight to stderr,
        // whatever mode was asked for.
        if (context)
            context->display().finished(false, "error", e.what());
        else
            std::fprintf(stderr, "Pyxclient: %s\n", Format::printable(e.what()).c_str());
        return e.status();
    }
    // Reached only if the parsed command has no row in the table, so a new command needs one there
    // as well as its add_subcommand().
    return ExitUsage;
}

} // namespace CommandLine
