/*
 * Declares the options of the serve subcommand, ties each to a field of ServeOptions, and turns
 * the network limits back into arguments. The parser writes into the options object while it reads
 * the command line, so the object has to live until then. The two sizes stay text in the options;
 * ParseByteSize turns such text into a number of bytes. EngineArguments mirrors the last part of
 * AddServeCommand, so a limit added to one belongs in the other under the same name.
 */
#include <charconv>

#include "serve_options.h"

namespace jexprint {

// Takes off one suffix letter, reads the rest as a decimal number and multiplies. from_chars
// accepts no sign, space or fraction for this type, so "-1", " 5" and "1.5G" give nullopt, and so
// does "1KB", whose last letter is not a suffix here.
std::optional<uint64_t> ParseByteSize(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t scale = 1;
  switch (text.back()) {
    case 'k': case 'K': scale = uint64_t{1} << 10; break;
    case 'm': case 'M': scale = uint64_t{1} << 20; break;
    case 'g': case 'G': scale = uint64_t{1} << 30; break;
    default: break;
  }
  if (scale != 1) text.remove_suffix(1);
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end is checked as well as the
  // error; a lone "K" leaves no digits and fails. Zero is refused too. Dividing the limit by the
  // scale catches an overflow before the multiplication: with G the largest value is 17179869183,
  // since 17179869184G would be 2^64.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > UINT64_MAX / scale)
    return std::nullopt;
  return value * scale;
}

CLI::App* AddServeCommand(CLI::App& app, ServeOptions& options) {
  auto* serve = app.add_subcommand(
      "serve", "Run the print server: it owns the registered printers and serves them over HTTP to slicers "
               "(the OctoPrint upload API), a web page and the command line");
  serve->add_flag("--foreground", options.foreground,
                  "Stay in the terminal and log to it (without it the server goes to the background and logs to "
                  "server.log in the state folder: /var/lib/jexserial as root, else ~/.local/state/jexserial)");
  // capture_default_str copies the value the field has at this moment into the help text, so the
  // defaults must be in `options` before this function runs.
  serve->add_option("--listen", options.listen, "HOST:PORT to listen on; port 0 picks a free one")
      ->type_name("ADDRESS")
      ->capture_default_str();
  serve->add_option("--spool", options.spool,
                    "The spool folder for received jobs (default: spool in the state folder, "
                    "/var/lib/jexserial/spool as root, else ~/.local/state/jexserial/spool)");
  serve->add_option("--key-file", options.keyFile,
                    "The API key file (default: api-key in the state folder, whatever --spool says; made with a new "
                    "key on first start)");
  serve->add_option("--max-upload", options.maxUpload, "The largest job accepted (K, M, G suffixes)")
      ->type_name("SIZE")
      ->capture_default_str();
  serve->add_option("--probe-seconds", options.probeSeconds, "How often a free printer is looked at, in seconds (1 to 3600)")
      ->type_name("SECONDS")
      ->capture_default_str()
      ->check(CLI::Range(1, 3600));
  serve->add_flag("--no-queue", options.noQueue,
                  "No queue: a job sent to a busy printer is refused (409) and not kept, as OctoPrint does "
                  "(by default it waits in the printer's queue)");
  serve->add_option("--pool", options.pools,
                    "A pool of printers that take jobs from one queue, served at /pools/NAME/ (repeat for more "
                    "pools; without any, the printers of each model with two or more form one, named after it)")
      ->type_name("NAME=PORT,PORT...");
  serve->add_option("--history-jobs", options.historyJobs,
                    "How many ended jobs the spool keeps to be printed again (the oldest go first)")
      ->type_name("N")
      ->capture_default_str();
  serve->add_option("--history-size", options.historySize, "How many bytes of ended jobs the spool keeps (K, M, G)")
      ->type_name("SIZE")
      ->capture_default_str();
  serve->add_option("--simulate", options.simulate,
                    "Serve virtual printers of these models instead of the registered printers, to try the server, "
                    "its page and a slicer without hardware: families (plain, duo, encoding, professional, plus, "
                    "super) or catalogue model names, separated by commas; each is served under its family's name "
                    "(plain, plain2, ...). Nothing of theirs is written outside a private temporary folder")
      ->type_name("MODEL[,MODEL...]");
  // The limits of the network side, for tests and benchmarks (an empty group
  // keeps them out of --help).
  ServeOptions::Engine& engine = options.engine;
  // These ranges start at 1, so 0 cannot be given on the command line and stays free to mean that
  // a limit was not set.
  serve->add_option("--max-connections", engine.maxConnections)->group("")->check(CLI::Range(1, 1 << 20));
  serve->add_option("--max-connections-per-address", engine.maxConnectionsPerAddress)
      ->group("")
      ->check(CLI::Range(1, 1 << 20));
  serve->add_option("--head-timeout", engine.headSeconds)->group("")->check(CLI::Range(1, 3600));
  serve->add_option("--body-timeout", engine.bodySeconds)->group("")->check(CLI::Range(1, 3600));
  serve->add_option("--keep-alive-timeout", engine.keepAliveSeconds)->group("")->check(CLI::Range(1, 3600));
  serve->add_option("--refusal-burst", engine.refusalBurstSeconds)->group("")->check(CLI::Range(1, 3600));
  serve->add_option("--max-push-sockets", engine.maxPushSockets)->group("")->check(CLI::Range(1, 1 << 20));
  serve->add_option("--push-auth-timeout", engine.pushAuthSeconds)->group("")->check(CLI::Range(1, 3600));
  return serve;
}

// Writes a name and a value for each limit that is not 0. With maxConnections 64 and headSeconds 5
// the result is "--max-connections", "64", "--head-timeout", "5"; with nothing set it is empty.
// The values pass the range checks of AddServeCommand again when they are parsed.
std::vector<std::string> EngineArguments(const ServeOptions& options) {
  std::vector<std::string> args;
  const auto add = [&](const char* name, auto value) {
    if (value != 0) args.insert(args.end(), {name, std::to_string(value)});
  };
  const ServeOptions::Engine& engine = options.engine;
  add("--max-connections", engine.maxConnections);
  add("--max-connections-per-address", engine.maxConnectionsPerAddress);
  add("--head-timeout", engine.headSeconds);
  add("--body-timeout", engine.bodySeconds);
  add("--keep-alive-timeout", engine.keepAliveSeconds);
  add("--refusal-burst", engine.refusalBurstSeconds);
  add("--max-push-sockets", engine.maxPushSockets);
  add("--push-auth-timeout", engine.pushAuthSeconds);
  return args;
}

}  // namespace jexprint
