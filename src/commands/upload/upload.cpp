#include "src/commands/upload/upload.hpp"

#include "platform/base/fatal.hpp"
#include "platform/base/os_error.hpp"
#include "platform/base/read_to_end.hpp"
#include "platform/dialog/dialog.hpp"
#include "platform/http/http.hpp"
#include "src/commands/common/paths.hpp"
#include "src/commands/common/regular_file.hpp"
#include "src/commands/common/user_folders.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace agent {
namespace {

constexpr const char* progress_event = "upload-progress";
constexpr const char* linked_file = "Not a telemetry file: links are not uploaded";

// The whole file in one buffer, whatever its size: a telemetry file goes whole. Only a regular
// file is read, so the read ends. A link would post whatever it leads to (a private key, a
// file another user planted the link to), so only a file that this name alone reaches is.
Result<platform::http::Bytes> read_whole_file(const std::string& path) {
    auto file = open_regular_file_without_links(path, linked_file);
    if (!file) return fail(std::move(file).error());
    auto bytes = platform::read_to_end<platform::http::Bytes>(file->fd.get(), SIZE_MAX);
    if (!bytes) return fail(platform::os_error_text(bytes.error()));
    return std::move(*bytes);
}

}  // namespace

Json upload_progress_payload_to_json(const std::string& name, std::uint32_t progress) {
    Json payload = Json::object();
    payload["name"] = name;
    payload["progress"] = progress;
    return payload;
}

namespace {

// The answer once the exchange has ended: a success emits the last event.
Result<void> finish_upload(const platform::AppHandle& app, const std::string& name,
                           Result<platform::http::Response> response) {
    if (!response) return fail(std::move(response).error());
    if (response->status >= 200 && response->status <= 299) {
        app.emit(progress_event, upload_progress_payload_to_json(name, 100));
        return {};
    }
    auto text = platform::http::read_text(*response);
    return fail("Upload failed (" + platform::http::status_text(response->status) +
                "): " + (text ? *text : std::string("Unknown error")));
}

}  // namespace

void upload_ibt_file(const platform::AppHandle& app, const std::string& path,
                     const std::string& endpoint, const std::optional<std::string>& cookie,
                     UploadDone done) {
    // The command carries telemetry only: any other file the page names stays where it is, and
    // the answer does not tell whether it exists.
    if (!has_ibt_extension(path))
        return done(fail("Not a telemetry file: only .ibt files are uploaded"));
    if (!path_exists(path)) return done(fail("File not found"));
    const std::string name = file_name_or_fallback(path);

    auto client = platform::http::make_client();
    if (!client) platform::fatal("upload_ibt_file: " + client.error());

    auto contents = read_whole_file(path);
    if (!contents) return done(fail(std::move(contents).error()));
    app.emit(progress_event, upload_progress_payload_to_json(name, 10));

    auto request = platform::http::post(endpoint);
    if (cookie) platform::http::add_header(request, "Cookie", *cookie);
    auto form = platform::http::new_form();
    auto part = platform::http::part_from_bytes(std::move(*contents));
    platform::http::set_file_name(part, name);
    platform::http::add_part(form, "file", std::move(part));
    app.emit(progress_event, upload_progress_payload_to_json(name, 50));

    platform::http::attach_form(request, std::move(form));
    platform::http::shared_engine().send(
        std::move(*client), std::move(request),
        [app, name, done = std::move(done)](Result<platform::http::Response> response) mutable {
            done(finish_upload(app, name, std::move(response)));
        });
}

Result<PickedIbtFile> pick_ibt_file(const platform::AppHandle& app) {
    // The candidate stays a native path: it is handed to the dialog unconverted.
    std::optional<std::string> candidate = telemetry_dir_candidate();
    if (candidate && !path_exists(*candidate)) candidate.reset();

    const auto dialogs =
        app.required_state<platform::DialogFacility>("DialogFacility", "pick_ibt_file");
    platform::DialogRequest request;
    request.kind = platform::PickKind::file;
    request.filter = platform::FileFilter{"iRacing Telemetry", {"ibt"}};
    request.title = "Select .ibt file to import";
    request.starting_folder = candidate ? *candidate : ".";

    const auto picked = dialogs->pick(request);
    if (!picked) return fail("No file selected");
    auto local = platform::picked_item_path(*picked);
    if (!local) return fail(std::move(local).error());
    return PickedIbtFile{path_text(*local), file_name_or_fallback(*local)};
}

Json picked_ibt_file_to_json(const PickedIbtFile& file) {
    Json json = Json::object();
    json["path"] = file.path;
    json["name"] = file.name;
    return json;
}

}  // namespace agent
