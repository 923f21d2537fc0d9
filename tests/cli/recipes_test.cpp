// The CI recipes of docs/workflows.md, run as the document writes them: their shell lines are
// read from the document, given the CI system's variables (values with spaces, quotes and
// non-ASCII letters) and run by bash -e, as a runner's default shell does, against a server on
// loopback. The docs cannot drift from the program.

#include "child_process.h"
#include "loopback_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using wktest::ChildResult;
using wktest::LoopbackServer;
using wktest::RunChild;

struct Guide {
    std::map<std::string, std::vector<std::string>> recipes; // each block's shell scripts
    std::map<std::string, std::string> files;                // path in the job: content
};

std::size_t Indent(const std::string& line) {
    return line.find_first_not_of(' ');
}

// The block scalars ("run: |", "- |") of a YAML block: the shell lines, their indent taken off.
std::vector<std::string> Scripts(const std::vector<std::string>& yaml) {
    std::vector<std::string> scripts;
    for (std::size_t i = 0; i < yaml.size(); ++i) {
        const std::string& line = yaml[i];
        if (!(line.ends_with("run: |") || line.ends_with("- |")))
            continue;
        const std::size_t key = Indent(line);
        std::string script;
        std::size_t indent = std::string::npos;
        for (++i; i < yaml.size(); ++i) {
            const std::string& next = yaml[i];
            if (next.find_first_not_of(' ') == std::string::npos) {
                script += "\n";
                continue;
            }
            if (Indent(next) <= key)
                break;
            if (indent == std::string::npos)
                indent = Indent(next);
            script += next.substr(std::min(indent, Indent(next))) + "\n";
        }
        --i;
        scripts.push_back(script);
    }
    return scripts;
}

// "<!-- recipe: NAME -->" and "<!-- file: PATH -->", each followed by a fenced block.
Guide ReadGuide() {
    std::ifstream in(fs::path(WK_DOCS_DIR) / "workflows.md");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    Guide guide;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const bool recipe = line.starts_with("<!-- recipe: ");
        if (!recipe && !line.starts_with("<!-- file: "))
            continue;
        const std::size_t start = line.find(": ") + 2;
        const std::string name = line.substr(start, line.rfind(" -->") - start);
        std::vector<std::string> block;
        for (i += 2; i < lines.size() && !lines[i].starts_with("```"); ++i)
            block.push_back(lines[i]);
        if (recipe) {
            guide.recipes[name] = Scripts(block);
        } else {
            std::string text;
            for (const std::string& b : block)
                text += b + "\n";
            guide.files[name] = text;
        }
    }
    return guide;
}

// Every string in a JSON document, at any depth.
void Strings(const nlohmann::json& value, std::set<std::string>& out) {
    if (value.is_string())
        out.insert(value.get<std::string>());
    else if (value.is_structured())
        for (const auto& member : value)
            Strings(member, out);
}

std::string Body(const std::string& request) {
    return request.substr(request.find("\r\n\r\n") + 4);
}

const std::string kBranch = "feat/\"quoted\" Jürgen's branch";
const std::string kTitle = "Fix the \"login\" bug — für $HOME and `id` \\ too";
const std::string kLog = "step 1 ok\nstep 2: expected 'a' got \"b\" — ü\nFAILED";

class Recipes : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("wk-recipes-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto& [path, text] : guide.files) {
            fs::create_directories((folder / path).parent_path());
            std::ofstream(folder / path, std::ios::binary) << text;
        }
        std::ofstream(folder / "build.log", std::ios::binary) << "earlier lines\n" << kLog << "\n";
    }
    void TearDown() override { fs::remove_all(folder); }

    ChildResult Run(const std::string& script, const std::string& url) {
        const std::string program = WK_SEND_PROGRAM;
        const std::string path = fs::path(program).parent_path().string() + ":" +
                                 (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        return RunChild("/bin/bash", {"-e", "-c", "cd '" + folder.string() + "'\n" + script},
                        {{"PATH", path},
                         {"WEBHOOK_URL", url},
                         {"GITHUB_REF_NAME", kBranch},
                         {"GITHUB_SHA", "4f2c9e1a"},
                         {"GITHUB_SERVER_URL", "https://github.example"},
                         {"GITHUB_REPOSITORY", "org/repo"},
                         {"GITHUB_RUN_ID", "42"},
                         {"COMMIT_TITLE", kTitle},
                         {"CI_COMMIT_REF_NAME", kBranch},
                         {"CI_COMMIT_TITLE", kTitle},
                         {"CI_COMMIT_SHORT_SHA", "4f2c9e1"},
                         {"CI_PIPELINE_URL", "https://gitlab.example/org/repo/-/pipelines/7"}});
    }

    nlohmann::json Outcome() const {
        std::ifstream in(folder / "outcome.json");
        return nlohmann::json::parse(in);
    }

    const Guide guide = ReadGuide();
    fs::path folder;
};

const std::string kFlow = "/powerautomate/automations/direct/workflows/0a1b2c3d/triggers/manual/"
                          "paths/invoke?api-version=1&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig=s1g";

TEST_F(Recipes, PostWhatTheJobSays) {
    ASSERT_EQ(guide.recipes.size(), 3u);
    const struct {
        std::string recipe;
        std::size_t script;
        std::vector<std::string> shown; // strings the posted card holds, whole
    } cases[] = {
        {"github",
         0,
         {"Build failed on " + kBranch, kTitle, kBranch, "4f2c9e1a",
          "https://github.example/org/repo/actions/runs/42"}},
        {"github", 1, {"Build passed on " + kBranch, kTitle, kBranch}},
        {"gitlab",
         0,
         {"Pipeline failed on " + kBranch, "earlier lines\n" + kLog, kTitle,
          "https://gitlab.example/org/repo/-/pipelines/7"}},
        {"gitlab", 1, {"Pipeline passed on " + kBranch, kTitle}},
        {"template",
         0,
         {"Failed: " + kTitle, kBranch, "4f2c9e1",
          "https://gitlab.example/org/repo/-/pipelines/7"}},
    };
    LoopbackServer server;
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recipe + " " + std::to_string(c.script));
        ASSERT_LT(c.script, guide.recipes.at(c.recipe).size());
        const std::string& script = guide.recipes.at(c.recipe)[c.script];
        server.Enqueue(
            LoopbackServer::ReplyAndClose("HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n"));
        const ChildResult result = Run(script, server.Url(kFlow));
        EXPECT_EQ(result.exitCode, 0) << script << result.out << result.err;
        ASSERT_TRUE(server.WaitForExchanges(++sent));
        const std::string body = Body(server.Exchanges().back().received);
        std::set<std::string> strings;
        Strings(nlohmann::json::parse(body), strings);
        for (const std::string& text : c.shown)
            EXPECT_TRUE(strings.contains(text)) << text << "\n" << body;
        const nlohmann::json outcome = Outcome();
        EXPECT_EQ(outcome["outcome"], "accepted") << outcome.dump();
        EXPECT_EQ(outcome["findings"].size(), 1u) << outcome.dump(); // plain http, on loopback
        if (c.recipe == "template") {
            std::ostringstream dry;
            dry << std::ifstream(folder / "card-sent.json", std::ios::binary).rdbuf();
            EXPECT_EQ(dry.str(), body);
        }
    }
}

// The job fails with webhook-send's own code, whatever the pipes: throttled past what --retry
// waits for is 4, a missing URL 2.
TEST_F(Recipes, FailTheJobWithTheExitCode) {
    for (const auto& [recipe, scripts] : guide.recipes) {
        for (const std::string& script : scripts) {
            SCOPED_TRACE(recipe + "\n" + script);
            LoopbackServer server;
            server.Enqueue(LoopbackServer::ReplyAndClose(
                "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 120\r\nContent-Length: 0\r\n\r\n"));
            const ChildResult throttled = Run(script, server.Url(kFlow));
            EXPECT_EQ(throttled.exitCode, 4) << throttled.out << throttled.err;
            EXPECT_EQ(Outcome()["outcome"], "throttled");
            ASSERT_TRUE(server.WaitForExchanges(1));
            EXPECT_EQ(server.Exchanges().size(), 1u);
            const ChildResult noUrl = Run(script, "");
            EXPECT_EQ(noUrl.exitCode, 2) << noUrl.err;
        }
    }
}

} // namespace
