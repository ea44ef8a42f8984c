// The plant link: its texts (broker addresses, topic-safe names, line-protocol escaping), the
// payloads and settings of the publisher, the MQTT client against Debian's mosquitto on the
// loopback (delivery in order, retained messages, subscriptions and MQTT 5's request and
// response properties, TLS and logins, the bound on messages not yet out, a broker that is
// down at start or goes away), and the publisher itself: the panel during a run and its Plant
// button, and `rmx7ctl publish` against a controller peer, its last will when killed.
#include "app.h"
#include "plant/plant_seat.h"
#include "platform/files/settings_file.h"
#include "platform/mqtt/mqtt.h"
#include "platform/mqtt/mqtt_text.h"
#include "platform/panel/panel.h"
#include "publish.h"
#include "support/broker.h"
#include "support/panel_fixture.h"
#include "ui.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/prctl.h>
#include <unistd.h>

using mqtt::State;
namespace fs = std::filesystem;

namespace {

bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// A file of the test's own with text and mode.
void WriteFile(const std::string &path, const std::string &text, fs::perms mode) {
    std::ofstream(path) << text;
    fs::permissions(path, mode);
}

// One message from mosquitto_pub as an MQTT 3.1.1 client, at QoS 1: payload, or what the
// file of that name holds.
int Publish311(int port, const std::string &topic, const std::string &payload, bool file = false) {
    return std::system(("mosquitto_pub -V mqttv311 -q 1 -h 127.0.0.1 -p " + std::to_string(port) +
                        " -t '" + topic + (file ? "' -f '" : "' -m '") + payload + "'")
                           .c_str());
}

} // namespace

TEST(PlantTexts, BrokerAddressesAreReadOrRefusedWithTheReason) {
    const std::pair<const char *, const char *> cases[] = {
        // text, what is read or the error
        {"mqtt://broker", "broker:1883"},
        {"mqtts://[fe80::1]", "fe80::1:8883 tls"},
        {"mqtt://[::1]:1884", "::1:1884"},
        {"tcp://broker", "expected mqtt://HOST[:PORT]"},
        {"mqtt://line7:secret@broker", "no user or password"},
        {"mqtt://broker:99999", "from 1 to 65535"},
        {"mqtt://[::1:1883", "closing ']'"},
        {"mqtt://broker/rmx7", "takes no '/'"},
    };
    for (const auto &[text, read] : cases) {
        mqtt::BrokerAddress address;
        std::string error;
        if (mqtt::ParseBrokerAddress(text, address, error))
            error = address.host + ":" + std::to_string(address.port) + (address.tls ? " tls" : "");
        EXPECT_TRUE(Has(error, read)) << text << ": " << error;
    }
    // The password in an address goes nowhere, not even into the refusal.
    mqtt::BrokerAddress address;
    std::string error;
    EXPECT_FALSE(mqtt::ParseBrokerAddress("mqtts://line7:p@ss@broker:8883", address, error));
    EXPECT_EQ(error, "broker address \"mqtts://...@broker:8883\": no user or password in the "
                     "address; give them by their options");
    for (const char *host : {"localhost", "127.3.2.1", "::1"})
        EXPECT_TRUE(mqtt::IsLoopbackHost(host)) << host;
    for (const char *host : {"10.0.0.1", "127.0.0.1.example.org"})
        EXPECT_FALSE(mqtt::IsLoopbackHost(host)) << host;
}

TEST(PlantTexts, LineNamesFromPortsAreTopicSafe) {
    const std::pair<const char *, const char *> cases[] = {
        {"/dev/serial/by-id/usb-FTDI_A50285BI-if00-port0", "usb-FTDI_A50285BI-if00-port0"},
        {"rfc2217://cabinet-pc:4001", "cabinet-pc_4001"},
        {"tcp://[fe80::1]:4001", "fe80_1_4001"},
        {"tcp://$SYS line+7#:4001", "SYS_line_7_4001"},
        {"/dev/", "line"},
    };
    for (const auto &[port, name] : cases)
        EXPECT_EQ(mqtt::LineNameOfPort(port), name) << port;
    // Left out, a name has the host's before the port's: ttyUSB0 repeats on every computer.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(publish::LineName({}, 250), mqtt::TopicSafe(host) + "-COM250");
}

TEST(PlantTexts, LineProtocolEscapesEachPartSoInfluxReadsTheTextBack) {
    using enum mqtt::InfluxPart;
    const struct {
        mqtt::InfluxPart part;
        const char *text, *escaped;
    } cases[] = {
        {Measurement, "rmx7", "rmx7"},
        {Measurement, "plant a,b=c", "plant\\ a\\,b=c"},
        {TagKey, "a,b=c d", "a\\,b\\=c\\ d"},
        {TagValue, "cabinet pc,4001=x", "cabinet\\ pc\\,4001\\=x"},
        {TagValue, "C:\\lines\\7", "C:\\\\lines\\\\7"},
        {TagValue, "two\nlines\t", "two\\ lines\\ "},
        {FieldKey, "a=b c", "a\\=b\\ c"},
        {FieldKey, "\"quoted\"", "\"quoted\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mqtt::InfluxEscape(c.part, c.text), c.escaped) << c.text;
}

TEST(PlantTexts, PayloadsCarryTheValuesByTheirColumnNames) {
    const com232::LiveReply reply{65535, 400, 450, 800, 100, 520, 480, 510, 3};
    publish::Info info;
    info.firmware = "FW \"1\"\x01", info.com = 2, info.device = "rfc2217://cabinet-pc:4001";
    info.ram = com232::kDefaultParameters, info.time = 1733580000.1234;
    info.name     = "line7";
    info.identity = {"00ff00ff00ff00ff", "cabinet-pc", 4242, 1733570000.5};
    info.offer    = {"read", "backup"};
    const std::pair<std::string, std::string> cases[] = {
        {publish::LiveJson(reply, 1733580000.1236, 42),
         R"({"time":1733580000.124,"seq":42,"valNORM":65535,"adcCHA":400,"adcCHB":450,)"
         R"("Amax":800,"Amin":100,"UPval":520,"LOval":480,"refval":510,"instate":3})"},
        {publish::InfluxLine("cabinet pc,4001", reply, 1733580000123456789),
         R"(rmx7,line=cabinet\ pc\,4001 valNORM=65535i,adcCHA=400i,adcCHB=450i,Amax=800i,)"
         R"(Amin=100i,UPval=520i,LOval=480i,refval=510i,instate=3i 1733580000123456789)"},
        {publish::InfoJson(info),
         R"({"program":"K-VEX-RMX7-PIRA-Scope","version":"V2.0","firmware":"FW \"1\"\u0001",)"
         R"("board":0,"port":"COM2","device":"rfc2217://cabinet-pc:4001","ram":{"power":500,)"
         R"("reference":512,"hysteresis":10,"polarity":1,"hold":100,"hwmode":1,"average":0,)"
         R"("evalmode":0,"mmtime":20,"mmthd":50,"sdelay":1,"para12":0,"para13":0,"para14":0,)"
         R"("para15":0,"para16":0},"unit":"ADC units","time":1733580000.123,"name":"line7",)"
         R"("instance":"00ff00ff00ff00ff","host":"cabinet-pc","pid":4242,"started":1733570000.500,)"
         R"("commands":"read","parameter_server":"backup"})"},
        {publish::StatusJson({publish::State::NoController, status::kNoEcho, ""}, info.identity,
                             1733580000.1234),
         R"({"status":"no-controller","text":"Timeout < 36 Bytes","instance":"00ff00ff00ff00ff",)"
         R"("host":"cabinet-pc","pid":4242,"started":1733570000.500,"time":1733580000.123})"},
    };
    for (const auto &[made, expected] : cases)
        EXPECT_EQ(made, expected);
}

TEST(PlantTexts, PublisherSettingsComeFromTheConfigThenTheCommandLine) {
    const std::string config = testing::TempDir() + "rmx7-publish-" + std::to_string(getpid());
    const std::string secret = config + ".secret", shared = config + ".shared";
    WriteFile(secret, "s3cret\n", fs::perms::owner_read | fs::perms::owner_write);
    WriteFile(shared, "s3cret\n", fs::perms::owner_all | fs::perms::group_read);
    const auto parse = [&](const std::string &text, std::vector<std::string> args) {
        std::ofstream(config) << text;
        args.insert(args.begin(), "rmx7scope");
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        return app::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    };
    app::Options options = parse("device = /dev/ttyUSB3\nbroker = mqtt://plant\nevery = 5\n",
                                 {"--config", config, "--every=2", "--topic", "hall3/rmx7",
                                  "--username", "line7", "--password-file", secret});
    const publish::Settings &read = options.publisher;
    EXPECT_EQ(options.error, "");
    EXPECT_EQ(options.ports[1] + " " + read.broker + " " + read.prefix + " " + read.password,
              "/dev/ttyUSB3 mqtt://plant hall3/rmx7 s3cret");
    EXPECT_EQ(read.every, 2);
    EXPECT_TRUE(Has(publish::PasswordWarning(read), "unencrypted to the broker at plant"));
    const std::pair<std::vector<std::string>, std::string> wrong[] = {
        {{"--config", config, "--qos", "2"}, "--qos wants 0 or 1, not '2'"},
        {{"--config", config, "--name", "a/b"}, "--name is one level of a topic"},
        {{"--config", config, "--topic", "rmx7/#"}, "--topic takes levels joined by '/'"},
        {{"--config", config, "--topic", "$SYS/rmx7"}, "--topic must not begin with '$'"},
        {{"--config", config, "--client-id", std::string(70000, 'x')}, "--client-id takes at most"},
        {{"--password=s3cret"}, "no password on the command line"},
        {{"--every", "2"}, "need a broker"},
        {{"--broker", "mqtt://plant", "--password-file", secret}, "needs a user name"},
        {{"--broker", "mqtt://plant", "--username", "line7", "--password-file", shared},
         shared +
             " has mode 0740: group or others may read it. A secret must be its owner's "
             "alone: chmod 600 " +
             shared},
        {{"--broker", "mqtts://plant", "--cert", secret, "--key", shared},
         "the client key " + shared + " has mode 0740"},
    };
    for (const auto &[args, error] : wrong)
        EXPECT_TRUE(Has(parse("broker = mqtt://plant\n", args).error, error)) << error;
    EXPECT_EQ(parse("broker = mqtt://plant\nevery = 0\n", {"--config", config}).error,
              config + ", line 2: every wants a whole number above 0, not '0'");
    EXPECT_TRUE(Has(parse("broker = mqtt://plant\nname = line 7\n", {"--config", config}).error,
                    "line 2: name is one level of a topic: no blanks"));

    // What the lines of a folder share comes from its defaults.conf, which a line's own file
    // overrides; a line's device or name there is refused.
    const std::string folder = config + ".d", defaults = folder + "/defaults.conf";
    fs::create_directory(folder);
    std::ofstream(defaults) << "broker = mqtt://plant\nevery = 3\nqos = 1\n";
    std::ofstream(folder + "/line7.conf") << "device = /dev/ttyUSB7\nevery = 4\n";
    options = parse("", {"--config", folder + "/line7.conf"});
    EXPECT_EQ(options.error, "");
    EXPECT_EQ(options.publisher.broker + " " + std::to_string(options.publisher.every) + " " +
                  std::to_string(options.publisher.qos),
              "mqtt://plant 4 1");
    std::ofstream(defaults) << "broker = mqtt://plant\ndevice = /dev/ttyS0\n";
    EXPECT_EQ(parse("", {"--config", folder + "/line7.conf"}).error,
              defaults + ", line 2: device belongs to a line's own config, not to the defaults "
                         "every line shares");
    fs::remove_all(folder);

    // Without a password file: the service's credential, else the environment, which is
    // emptied either way; and no core dump of the process holds the password.
    const std::string credentials = config + ".credentials";
    fs::create_directory(credentials);
    WriteFile(credentials + "/mqtt-password", "fr0m-systemd\n", fs::perms::owner_read);
    const std::string login = "broker = mqtts://plant\nusername = line7\n";
    for (const bool service : {false, true}) {
        setenv("RMX7_MQTT_PASSWORD", "fr0m-env", 1);
        if (service)
            setenv("CREDENTIALS_DIRECTORY", credentials.c_str(), 1);
        prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        EXPECT_EQ(parse(login, {"--config", config}).publisher.password,
                  service ? "fr0m-systemd" : "fr0m-env");
        EXPECT_EQ(std::getenv("RMX7_MQTT_PASSWORD"), nullptr) << "taken out of the environment";
        EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    }
    unsetenv("CREDENTIALS_DIRECTORY");
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    fs::remove_all(credentials);
    for (const std::string &file : {config, secret, shared})
        std::remove(file.c_str());
}

TEST(SettingsFile, ReadsKeyValueLinesAndRefusesOthersWithTheLine) {
    const std::pair<const char *, const char *> cases[] = {
        // text, "key=value@line ..." or error
        {"# line 7\n\n  broker =  mqtts://b:8884 \r\n\tqos=1\n",
         "broker=mqtts://b:8884@3 qos=1@4 "},
        {"topic = plant # not a comment", "topic=plant # not a comment@1 "},
        {"broker mqtt://b", "line 1: expected key = value"},
        {"\n= mqtt://b", "line 2: no key before '='"},
        {"brokr = mqtt://b", "line 1: unknown key \"brokr\" (known: device, broker, name,"},
        {"every =", "line 1: no value for \"every\""},
        {"qos = 0\n\nqos = 1", "line 3: \"qos\" is given already on line 1"},
    };
    std::vector<Setting> settings;
    std::string error, password;
    for (const auto &[text, expected] : cases) {
        std::string read;
        if (ParseSettingsText(text, mqtt::kPublishConfigKeys, settings, error))
            for (const Setting &s : settings)
                read += s.key + "=" + s.value + "@" + std::to_string(s.line) + " ";
        EXPECT_TRUE(read.starts_with(expected) || error.starts_with(expected)) << read << error;
    }
    const std::string example = RMX7_SOURCE_DIR "/packaging/publish.conf";
    EXPECT_TRUE(ReadSettingsFile(example, mqtt::kPublishConfigKeys, settings, error)) << error;
    const std::string secret = testing::TempDir() + "rmx7-secret-" + std::to_string(getpid());
    WriteFile(secret, "s3cret\r\nnot this\n", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(ReadSecretFile(secret, password, error) && password == "s3cret");
    std::remove(secret.c_str());
    EXPECT_FALSE(ReadSettingsFile(secret, mqtt::kPublishConfigKeys, settings, error));
    EXPECT_EQ(error, secret + ": No such file or directory");
    // Read up to a bound, never whole: an endless file is refused, and not as a secret either.
    EXPECT_FALSE(ReadSettingsFile("/dev/zero", mqtt::kPublishConfigKeys, settings, error));
    EXPECT_EQ(error, "/dev/zero: larger than 64 KiB, more than a settings or secret file holds");
    EXPECT_FALSE(ReadSecretFile("/dev/zero", password, error));
    EXPECT_TRUE(Has(error, "/dev/zero has mode 0666: group or others may read it")) << error;
}

TEST(MqttSettings, StartRefusesWrongSettingsAndSaysWhich) {
    mqtt::Settings noHost, noKey, noCa, badId;
    noKey.host = noCa.host = badId.host = "broker";
    badId.clientId                      = "line\xff";
    noKey.tls = noCa.tls                                  = true;
    noKey.certFile                                        = "client.crt";
    noCa.caFile                                           = "/nonexistent/ca.crt";
    const std::pair<mqtt::Settings, const char *> cases[] = {
        {noHost, "no broker host"},
        {noKey, "needs its key"},
        {noCa, "the CA file /nonexistent/ca.crt cannot be read"},
        {badId, "the client id must be UTF-8 text"},
    };
    for (const auto &[settings, reason] : cases) {
        mqtt::Client client;
        std::string error;
        EXPECT_EQ(client.Start(settings, error), mqtt::kMqttErrSettings) << reason;
        EXPECT_TRUE(Has(error, reason)) << error;
        EXPECT_EQ(client.GetState(), State::Off);
    }
}

// A broker of the test's own, and COM1 answered by a controller peer.
class Mqtt : public ControllerTest {
  protected:
    void SetUp() override {
        ControllerTest::SetUp();
        std::string name = testing::TempDir() + "rmx7-mqtt-XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        folder = name;
        broker = std::make_unique<Broker>(folder);
    }
    void TearDown() override {
        program().StopPublishing();
        broker.reset();
        std::filesystem::remove_all(folder);
        ControllerTest::TearDown();
    }
    mqtt::Settings Local() const {
        mqtt::Settings settings;
        settings.host = "127.0.0.1";
        settings.port = broker->Port();
        return settings;
    }
    // Until the client is connected, or a failed attempt said why.
    static bool Settled(const mqtt::Client &client) {
        return WaitUntil(
            [&] { return client.GetState() == State::Connected || !client.LastError().empty(); });
    }

    std::string folder, error;
    std::unique_ptr<Broker> broker;
};

TEST_F(Mqtt, MessagesArriveInOrderRetainedOnesStayAndStopLeavesTheFinalWord) {
    ASSERT_TRUE(broker->Start());
    mqtt::Client client;
    ASSERT_EQ(client.Start(Local(), error), mqtt::kMqttOk) << error;
    ASSERT_TRUE(Settled(client) && client.GetState() == State::Connected) << client.LastError();
    Subscriber live(broker->Port(), "rmx7/line7/live");
    ASSERT_TRUE(live.ready());
    std::vector<std::string> sent;
    for (int i = 0; i < 40; ++i) {
        const std::string payload = "{\"seq\":" + std::to_string(i) + "}";
        EXPECT_EQ(client.Publish("rmx7/line7/live", payload, i % 2, false), mqtt::kMqttOk);
        sent.push_back("rmx7/line7/live " + payload);
    }
    ASSERT_TRUE(live.WaitFor(sent.size()));
    EXPECT_EQ(live.Messages(), sent);
    EXPECT_TRUE(WaitUntil([&] { return client.Published() == 40; }));

    // Without event processing no acknowledgement is taken, so QoS 1 messages pile up to
    // the bound and the rest are dropped, not queued.
    int refused = 0;
    for (int i = 0; i < mqtt::kMaxOutstanding + 20; ++i)
        refused += client.Publish("rmx7/line7/info", "{}", 1, true) == mqtt::kMqttErrBacklog;
    EXPECT_EQ(refused, 20);
    EXPECT_EQ(client.Dropped(), 20);
    EXPECT_TRUE(WaitUntil([&] { return client.Published() == 40 + mqtt::kMaxOutstanding; }));

    EXPECT_EQ(client.Stop("rmx7/line7/status", "offline", true), mqtt::kMqttOk);
    EXPECT_EQ(client.GetState(), State::Off);
    EXPECT_EQ(client.Publish("rmx7/line7/live", "{}", 0, false), mqtt::kMqttErrNotConnected);
    Subscriber retained(broker->Port(), "rmx7/line7/+", {"--retained-only"});
    ASSERT_TRUE(retained.WaitFor(2));
    EXPECT_EQ(retained.Messages(),
              (std::vector<std::string>{"rmx7/line7/info {}", "rmx7/line7/status offline"}));
}

// One client answers requests as a line's agent does, the other asks: the broker's retained
// copy on subscribing, then live messages, with MQTT 5's response topic, correlation data
// (bytes, a 0 among them) and user properties carried to the agent and copied into its
// answer; a publisher on MQTT 3.1.1 reaches the MQTT 5 subscriber. The agent processes
// events while it answers, as a wait for the line does: the next request waits its turn.
TEST_F(Mqtt, SubscriptionsTakeRetainedAndLiveMessagesAndAnswersCarryTheRequestsProperties) {
    ASSERT_TRUE(broker->Start());
    mqtt::Client agent, asker;
    std::vector<mqtt::Message> asked, answers;
    std::vector<std::string> calls;
    agent.OnMessage([&](const mqtt::Message &m) {
        calls.push_back("in " + m.payload);
        asked.push_back(m);
        const mqtt::Properties reply{"", m.correlationData, m.userProperties};
        EXPECT_EQ(agent.Publish(m.responseTopic, "done " + m.payload, 1, false, reply),
                  mqtt::kMqttOk);
        EXPECT_TRUE(WaitUntil([&] { return answers.size() > asked.size(); }));
        calls.push_back("out " + m.payload);
    });
    asker.OnMessage([&](const mqtt::Message &m) { answers.push_back(m); });
    EXPECT_EQ(agent.Subscribe("rmx7/line7/cmd/#", 1), mqtt::kMqttOk); // made once connected
    ASSERT_EQ(agent.Start(Local(), error), mqtt::kMqttOk) << error;
    ASSERT_EQ(asker.Start(Local(), error), mqtt::kMqttOk) << error;
    ASSERT_TRUE(WaitUntil([&] {
        return agent.GetState() == State::Connected && asker.GetState() == State::Connected;
    }));
    for (const std::string &wrong : {std::string(), std::string("rmx7/#/live"),
                                     std::string("rmx7/line+/cmd"), std::string("a\0b", 3)})
        EXPECT_EQ(asker.Subscribe(wrong, 0), mqtt::kMqttErrRefused) << wrong;
    EXPECT_EQ(asker.Subscribe("rmx7/+/info", 2), mqtt::kMqttErrRefused);

    ASSERT_EQ(agent.Publish("rmx7/line7/info", "{\"board\":100}", 1, true), mqtt::kMqttOk);
    ASSERT_TRUE(WaitUntil([&] { return agent.Published() == 1; }));
    EXPECT_EQ(asker.Subscribe("rmx7/+/info", 0), mqtt::kMqttOk);
    EXPECT_EQ(asker.Subscribe("reply/asker", 1), mqtt::kMqttOk);
    ASSERT_TRUE(WaitUntil([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers[0].topic + " " + answers[0].payload, "rmx7/line7/info {\"board\":100}");
    EXPECT_TRUE(answers[0].retained);

    const std::string correlation("\x00\x01id", 4);
    const std::vector<std::pair<std::string, std::string>> who = {{"operator", "J. Novák"},
                                                                  {"origin", "bench"}};
    EXPECT_EQ(
        asker.Publish("rmx7/line7/cmd/get", "ram", 1, false, {"reply/asker", correlation, who}),
        mqtt::kMqttOk);
    EXPECT_EQ(asker.Publish("rmx7/line7/cmd/get", "eeprom", 1, false, {"reply/asker", "", {}}),
              mqtt::kMqttOk);
    ASSERT_TRUE(WaitUntil([&] { return answers.size() == 3; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"in ram", "out ram", "in eeprom", "out eeprom"}));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].topic + " " + asked[0].payload, "rmx7/line7/cmd/get ram");
    EXPECT_EQ(asked[0].responseTopic, "reply/asker");
    EXPECT_EQ(asked[0].qos, 1);
    const mqtt::Message &answer = answers[1];
    EXPECT_EQ(answer.topic + " " + answer.payload, "reply/asker done ram");
    EXPECT_FALSE(answer.retained);
    EXPECT_EQ(answer.correlationData, correlation);
    EXPECT_EQ(answer.userProperties, who);
    EXPECT_EQ(answers[2].payload, "done eeprom");
    EXPECT_EQ(asker.Publish("rmx7/line7/cmd/get", "ram", 0, false, {"reply/+", "", {}}),
              mqtt::kMqttErrRefused);

    // Once unsubscribed, a filter's messages no longer come; those of the others still do,
    // in the order they were published.
    EXPECT_EQ(asker.Unsubscribe("rmx7/+/info"), mqtt::kMqttOk);
    ASSERT_TRUE(WaitUntil([&] { return asker.Published() == 2; }));
    ASSERT_EQ(Publish311(broker->Port(), "rmx7/line7/info", "{}"), 0);
    ASSERT_EQ(Publish311(broker->Port(), "reply/asker", "from 3.1.1"), 0);
    ASSERT_TRUE(WaitUntil([&] { return answers.size() >= 4; }));
    EXPECT_EQ(answers.back().topic + " " + answers.back().payload, "reply/asker from 3.1.1");
    EXPECT_EQ(answers.size(), 4u);
    EXPECT_TRUE(answers.back().correlationData.empty() && answers.back().userProperties.empty());

    // A message beyond the bound is dropped and counted, never handed on; one at it is not.
    std::ofstream(folder + "/over") << std::string(mqtt::kMaxMessageInBytes + 1, 'x');
    std::ofstream(folder + "/at") << std::string(mqtt::kMaxMessageInBytes, 'x');
    ASSERT_EQ(Publish311(broker->Port(), "reply/asker", folder + "/over", true), 0);
    ASSERT_EQ(Publish311(broker->Port(), "reply/asker", folder + "/at", true), 0);
    ASSERT_TRUE(WaitUntil([&] { return answers.size() >= 5; }));
    EXPECT_EQ(answers.back().payload.size(), mqtt::kMaxMessageInBytes);
    EXPECT_EQ(asker.DroppedIn(), 1);
}

// The broker's certificate, signed by a CA of the test's own, names 127.0.0.1: trusted
// through that CA's file, refused by the system's store and by another CA's file, and
// refused under another name for the same address; each refusal names the certificate.
TEST_F(Mqtt, TlsAndLoginsAreCheckedAndEachRefusalSaysWhyWithoutThePassword) {
    const std::string ca = folder + "/ca.crt", other = folder + "/other.crt";
    const std::string key = "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                            "-nodes -days 2 -subj /CN=";
    const std::string make =
        "cd " + folder + " && (" + key + "rmx7 -keyout ca.key -x509 -out ca.crt && " + key +
        "rmx7 -keyout other.key -x509 -out other.crt && " + key +
        "rmx7-broker -keyout server.key -out server.csr && echo " +
        "subjectAltName=IP:127.0.0.1 >san && openssl x509 -req -in server.csr -CA ca.crt " +
        "-CAkey ca.key -CAcreateserial -days 2 -extfile san -out server.crt && " +
        "mosquitto_passwd -c -b passwords line7 s3cret) >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    ASSERT_TRUE(
        broker->Start({ca, folder + "/server.crt", folder + "/server.key", folder + "/passwords"}));
    Subscriber secured(broker->Port(), "rmx7/#", {"--cafile", ca, "-u", "line7", "-P", "s3cret"});
    ASSERT_TRUE(secured.ready());

    const int closed        = FreeLoopbackPort();
    const std::string shown = "showed a certificate for \"CN=rmx7-broker\" (issued by \"CN=rmx7\")";
    const struct {
        std::string host;
        int port;
        std::string caFile, password, refusal; // refusal empty: accepted
    } cases[] = {
        {"127.0.0.1", broker->Port(), ca, "s3cret", ""},
        {"127.0.0.1", broker->Port(), other, "s3cret",
         shown + " that the CA file " + other + " does not vouch for"},
        {"127.0.0.1", broker->Port(), "", "s3cret",
         shown + " that no CA in the system's certificate store vouches for"},
        // The loopback address written short: where the broker is, not what its certificate names.
        {"127.1", broker->Port(), ca, "s3cret", shown + " that does not name \"127.1\""},
        {"127.0.0.1", broker->Port(), ca, "guessed", "wrong user name or password"},
        {"127.0.0.1", closed, ca, "s3cret", "refused the connection"},
        {"no-such-host.invalid", broker->Port(), ca, "s3cret", "does not resolve"},
    };
    for (const auto &c : cases) {
        mqtt::Settings settings;
        settings.host = c.host, settings.port = c.port, settings.tls = true;
        settings.caFile = c.caFile, settings.username = "line7", settings.password = c.password;
        std::string reason;
        mqtt::Client client;
        client.OnStateChange([&](State, const std::string &why) { reason = why; });
        ASSERT_EQ(client.Start(settings, error), mqtt::kMqttOk) << error;
        ASSERT_TRUE(Settled(client)) << c.refusal;
        EXPECT_EQ(reason, c.refusal.empty() ? "" : client.LastError());
        if (c.refusal.empty()) {
            EXPECT_EQ(client.GetState(), State::Connected) << client.LastError();
            EXPECT_EQ(client.Publish("rmx7/line7/live", "{}", 1, false), mqtt::kMqttOk);
            EXPECT_TRUE(secured.WaitFor(1));
            continue;
        }
        EXPECT_EQ(client.GetState(), State::Connecting);
        EXPECT_TRUE(Has(client.LastError(), c.refusal)) << client.LastError();
        EXPECT_FALSE(Has(client.LastError(), c.password)) << client.LastError();
    }
    mqtt::Settings mismatched;
    mismatched.host = "127.0.0.1", mismatched.tls = true;
    mismatched.certFile = other, mismatched.keyFile = folder + "/ca.key";
    mqtt::Client client;
    EXPECT_EQ(client.Start(mismatched, error), mqtt::kMqttErrSettings);
    EXPECT_EQ(error, "the client key " + mismatched.keyFile +
                         " does not belong to the certificate " + other);
}

// The subscription, made before the broker was there, is made again on every connection.
TEST_F(Mqtt, ABrokerDownAtStartOrGoneLaterCostsDroppedMessagesAndIsReconnected) {
    mqtt::Client client;
    int connects = 0;
    client.OnStateChange([&](State state, const std::string &) {
        if (state == State::Connected)
            client.Publish("rmx7/line7/status", "online " + std::to_string(++connects), 1, true);
    });
    std::vector<std::string> commands;
    client.OnMessage([&](const mqtt::Message &m) { commands.push_back(m.payload); });
    ASSERT_EQ(client.Subscribe("rmx7/line7/cmd/+", 1), mqtt::kMqttOk);
    ASSERT_EQ(client.Start(Local(), error), mqtt::kMqttOk) << error;
    EXPECT_EQ(client.Publish("rmx7/line7/live", "{}", 0, false), mqtt::kMqttErrNotConnected);
    ASSERT_TRUE(Settled(client));
    EXPECT_TRUE(Has(client.LastError(), "refused the connection")) << client.LastError();

    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(broker->Start());
        ASSERT_TRUE(WaitUntil([&] { return client.GetState() == State::Connected; }, 20));
        Subscriber status(broker->Port(), "rmx7/line7/status", {"--retained-only"});
        ASSERT_TRUE(status.WaitFor(1));
        EXPECT_EQ(status.Messages()[0], "rmx7/line7/status online " + std::to_string(round));
        ASSERT_EQ(Publish311(broker->Port(), "rmx7/line7/cmd/info", std::to_string(round)), 0);
        ASSERT_TRUE(WaitUntil([&] { return commands.size() == static_cast<std::size_t>(round); }));
        EXPECT_EQ(commands.back(), std::to_string(round));
        broker->Stop();
        ASSERT_TRUE(WaitUntil([&] { return client.GetState() == State::Connecting; }));
        const long long dropped = client.Dropped();
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(client.Publish("rmx7/line7/live", "{}", 0, false),
                      mqtt::kMqttErrNotConnected);
        EXPECT_EQ(client.Dropped(), dropped + 10);
    }
}

// A publisher and another client of the same client id: the broker throws each out when
// the other connects (mosquitto 2.0 without a word); the publisher says so once, not at
// every turn.
TEST_F(Mqtt, AClientIdThatAnotherClientUsesIsSaidOnceNotAtEveryTurn) {
    std::vector<std::string> told;
    publish::Sinks sinks;
    sinks.tell = [&told](const char *text) { told.emplace_back(text); };
    publish::Publisher publisher(line(), std::move(sinks));
    ASSERT_TRUE(broker->Start());
    publish::Settings settings;
    settings.broker   = "mqtt://127.0.0.1:" + std::to_string(broker->Port());
    settings.clientId = "rmx7-line7";
    ASSERT_TRUE(publisher.Start(settings, {}, error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return publisher.BrokerState() == State::Connected; }));
    mqtt::Settings same = Local();
    same.clientId       = settings.clientId;
    mqtt::Client other;
    int connects = 0;
    std::string reasons;
    other.OnStateChange([&](State state, const std::string &reason) {
        connects += state == State::Connected;
        reasons += reason + "\n";
    });
    ASSERT_EQ(other.Start(same, error), mqtt::kMqttOk) << error;
    // By the fourth the publisher was thrown out three times, twice as the one before.
    ASSERT_TRUE(WaitUntil([&] { return connects >= 4; }, 20)) << reasons;
    const std::string said = "another client uses this client id (\"rmx7-line7\")";
    EXPECT_TRUE(Has(reasons, said)) << reasons;
    EXPECT_EQ(std::count_if(told.begin(), told.end(),
                            [&](const std::string &line) { return Has(line, said); }),
              1)
        << told.size() << " lines, the last: " << told.back();
}

TEST_F(Mqtt, ThePanelPublishesEveryReplyOfARunAndShowsTheBrokersState) {
    const auto label = [&] {
        char text[64] = {};
        GetCtrlVal(panel, ui::TXTBroker, text, sizeof text);
        return std::string(text);
    };
    EXPECT_EQ(label(), "Broker: off");
    ASSERT_TRUE(broker->Start());
    Subscriber live(broker->Port(), "rmx7/panel/live");
    publish::Settings settings;
    settings.broker = "mqtt://127.0.0.1:" + std::to_string(broker->Port());
    settings.name   = "panel";
    ASSERT_TRUE(program().StartPublishing(settings, error)) << error;
    EXPECT_EQ(label(), "Broker: connecting");
    ASSERT_TRUE(WaitUntil([&] { return label() == "Broker: connected"; }));
    OpenLink();
    RunFor(20);
    const long long shown = program().Publisher()->Replies(); // the last may have come too late
    ASSERT_GE(shown, 19);
    ASSERT_TRUE(live.WaitFor(shown));
    EXPECT_EQ(live.Messages().size(), static_cast<std::size_t>(shown));
    EXPECT_TRUE(Has(live.Messages().back(), "\"seq\":" + std::to_string(shown) + ","));
    // The Plant button, dimmed while the panel publishes nowhere, opens the plant window on
    // the panel's broker once it is offered.
    EXPECT_EQ(Attribute(ui::BTNPlant, kAttrDimmed), 1);
    program().OfferPlant(settings);
    EXPECT_EQ(Attribute(ui::BTNPlant, kAttrDimmed), 0);
    Raise(app::CC_BTNPlant);
    EXPECT_TRUE(program().PlantOpen());
    program().StopPublishing();
    EXPECT_EQ(label(), "Broker: off");
}

// rmx7ctl publish from a config, with a login, against a peer whose every live reply differs:
// each value as the peer sent it, in order, every reply numbered; the broker stopped and
// started again while the line goes on; offline as the last will when it is killed, and as
// its last word when it is told to end.
TEST_F(Mqtt, PublishSendsEveryReplyAsSentAndSurvivesTheBrokerAndEndsOffline) {
    std::mutex lock;
    std::vector<sim::Words> sent;
    peer.SetResponder([&](const Bytes &request) {
        if (sim::FrameCommand(request) != kCmdLive)
            return controller.Responder()(request);
        std::lock_guard<std::mutex> held(lock);
        sim::Words words{};
        for (int i = 0; i < 9; ++i)
            words[i] = static_cast<std::uint16_t>(16 * sent.size() + i);
        sent.push_back(words);
        return PeerReply{MakeFrame(kCmdLive, std::vector(words.begin(), words.end()))};
    });
    const auto replies = [&] {
        std::lock_guard<std::mutex> held(lock);
        return sent.size();
    };
    // The live messages: numbered without a gap, each with the values of the reply its number
    // names; the first number.
    const auto check = [&](const std::vector<std::string> &messages, long long &seq) {
        const char *names[] = {"valNORM", "adcCHA", "adcCHB", "Amax",   "Amin",
                               "UPval",   "LOval",  "refval", "instate"};
        long long first     = 0;
        for (const std::string &message : messages) {
            if (!message.starts_with("rmx7/line7/live "))
                continue;
            const QJsonObject values = QJsonDocument::fromJson(message.substr(16).c_str()).object();
            const long long now      = values["seq"].toInteger();
            EXPECT_TRUE(first == 0 || now == seq + 1) << seq << " then " << now;
            seq   = now;
            first = first == 0 ? now : first;
            std::lock_guard<std::mutex> held(lock);
            for (int i = 0; i < 9; ++i)
                EXPECT_EQ(values[names[i]].toInt(), sent.at(seq - 1)[i]) << names[i] << seq;
        }
        return first;
    };
    const std::string config = folder + "/line7.conf";
    ASSERT_EQ(std::system(("mosquitto_passwd -c -b " + folder + "/passwords line7 s3cret").c_str()),
              0);
    WriteFile(folder + "/password", "s3cret\n", fs::perms::owner_read);
    std::ofstream(config) << "device = " << peer.path()
                          << "\nbroker = mqtt://127.0.0.1:" << broker->Port()
                          << "\nname = line7\nusername = line7\n"
                          << "password-file = " << folder << "/password\n";
    const Broker::Options logins{"", "", "", folder + "/passwords"};
    ASSERT_TRUE(broker->Start(logins));
    const std::vector<std::string> user = {"-u", "line7", "-P", "s3cret"};
    auto all = std::make_unique<Subscriber>(broker->Port(), "rmx7/line7/#", user);
    QProcess tool;
    tool.start("./rmx7ctl", {"--quiet", "publish", "--config", QString::fromStdString(config)});
    ASSERT_TRUE(all->WaitFor(32));
    EXPECT_TRUE(all->Messages()[0].starts_with("rmx7/line7/info {\"program\""));
    EXPECT_TRUE(all->Messages()[1].starts_with("rmx7/line7/status {\"status\":\"online\""));
    long long seq = 0;
    EXPECT_EQ(check(all->Messages(), seq), 1);

    broker->Stop();
    const std::size_t before = replies();
    EXPECT_TRUE(WaitUntil([&] { return replies() >= before + 30; })) << "the line goes on";
    ASSERT_TRUE(broker->Start(logins));
    all = std::make_unique<Subscriber>(broker->Port(), "rmx7/line7/#", user);
    ASSERT_TRUE(WaitUntil([&] { return all->Messages().size() >= 20; }));
    const long long away = seq;
    EXPECT_GT(check(all->Messages(), seq) - away, 30) << "replies made while away are dropped";
    Subscriber status(broker->Port(), "rmx7/line7/status", user);
    ASSERT_TRUE(status.WaitFor(1));
    EXPECT_TRUE(status.Messages()[0].starts_with("rmx7/line7/status {\"status\":\"online\""));

    tool.kill();
    ASSERT_TRUE(status.WaitFor(2));
    EXPECT_TRUE(Has(status.Messages()[1], R"("status":"offline","text":"connection lost")"));
    tool.waitForFinished();
    tool.start("./rmx7ctl", {"--quiet", "publish", "--config", QString::fromStdString(config)});
    ASSERT_TRUE(status.WaitFor(3));
    tool.terminate();
    ASSERT_TRUE(status.WaitFor(4));
    EXPECT_TRUE(Has(status.Messages()[3], R"("status":"offline","text":"stopped")"));
    EXPECT_TRUE(tool.waitForFinished() && tool.exitCode() == 0) << tool.exitCode();
}
