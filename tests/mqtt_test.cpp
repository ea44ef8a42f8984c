// The plant link's groundwork: its texts (broker addresses, topic-safe names, line-protocol
// escaping), the settings file, and the MQTT client against Debian's mosquitto on the
// loopback: delivery in order, retained messages, the last will, TLS and logins, the
// bound on messages not yet out, and a broker that is down at start or goes away.
#include "platform/files/settings_file.h"
#include "platform/mqtt/mqtt.h"
#include "platform/mqtt/mqtt_text.h"
#include "support/broker.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using mqtt::State;

namespace {

bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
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
    std::ofstream(secret) << "s3cret\r\nnot this\n";
    EXPECT_TRUE(ReadSecretFile(secret, password, error) && password == "s3cret");
    std::remove(secret.c_str());
    EXPECT_FALSE(ReadSettingsFile(secret, mqtt::kPublishConfigKeys, settings, error));
    EXPECT_EQ(error, secret + ": No such file or directory");
}

TEST(MqttSettings, StartRefusesWrongSettingsAndSaysWhich) {
    mqtt::Settings noHost, noKey, noCa;
    noKey.host = noCa.host = "broker";
    noKey.tls = noCa.tls                                  = true;
    noKey.certFile                                        = "client.crt";
    noCa.caFile                                           = "/nonexistent/ca.crt";
    const std::pair<mqtt::Settings, const char *> cases[] = {
        {noHost, "no broker host"},
        {noKey, "needs its key"},
        {noCa, "the CA file /nonexistent/ca.crt cannot be read"},
    };
    for (const auto &[settings, reason] : cases) {
        mqtt::Client client;
        std::string error;
        EXPECT_EQ(client.Start(settings, error), mqtt::kMqttErrSettings) << reason;
        EXPECT_TRUE(Has(error, reason)) << error;
        EXPECT_EQ(client.GetState(), State::Off);
    }
}

class Mqtt : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string name = testing::TempDir() + "rmx7-mqtt-XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        folder = name;
        broker = std::make_unique<Broker>(folder);
    }
    void TearDown() override {
        broker.reset();
        std::filesystem::remove_all(folder);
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

TEST_F(Mqtt, TheLastWillShowsWhenThePublisherIsKilled) {
    ASSERT_TRUE(broker->Start());
    QProcess peer;
    peer.start(QCoreApplication::applicationDirPath() + "/rmx7_mqtt_will_peer",
               {QString::number(broker->Port()), "rmx7/line7/status", "offline"});
    ASSERT_TRUE(WaitUntil([&] { return peer.readAllStandardOutput().contains("connected"); }));
    Subscriber status(broker->Port(), "rmx7/line7/status");
    ASSERT_TRUE(status.WaitFor(1));
    peer.kill();
    ASSERT_TRUE(status.WaitFor(2));
    EXPECT_EQ(status.Messages(),
              (std::vector<std::string>{"rmx7/line7/status online", "rmx7/line7/status offline"}));
}

TEST_F(Mqtt, TlsAndLoginsAreCheckedAndEachRefusalSaysWhyWithoutThePassword) {
    const std::string ca = folder + "/ca.crt", other = folder + "/other.crt";
    const std::string key = "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                            "-nodes -subj /CN=rmx7 -days 2 -keyout ";
    const std::string make =
        "cd " + folder + " && (" + key + "ca.key -x509 -out ca.crt && " + key +
        "other.key -x509 -out other.crt && " + key + "server.key -out server.csr && echo " +
        "subjectAltName=IP:127.0.0.1 >san && openssl x509 -req -in server.csr -CA ca.crt " +
        "-CAkey ca.key -CAcreateserial -days 2 -extfile san -out server.crt && " +
        "mosquitto_passwd -c -b passwords line7 s3cret) >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    ASSERT_TRUE(
        broker->Start({ca, folder + "/server.crt", folder + "/server.key", folder + "/passwords"}));
    Subscriber secured(broker->Port(), "rmx7/#", {"--cafile", ca, "-u", "line7", "-P", "s3cret"});
    ASSERT_TRUE(secured.ready());

    const int closed = FreeLoopbackPort();
    const struct {
        std::string host;
        int port;
        std::string caFile, password, refusal; // refusal empty: accepted
    } cases[] = {
        {"127.0.0.1", broker->Port(), ca, "s3cret", ""},
        {"127.0.0.1", broker->Port(), other, "s3cret", "the CA file " + other + " vouches for"},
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
}

TEST_F(Mqtt, ABrokerDownAtStartOrGoneLaterCostsDroppedMessagesAndIsReconnected) {
    mqtt::Client client;
    int connects = 0;
    client.OnStateChange([&](State state, const std::string &) {
        if (state == State::Connected)
            client.Publish("rmx7/line7/status", "online " + std::to_string(++connects), 1, true);
    });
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
        broker->Stop();
        ASSERT_TRUE(WaitUntil([&] { return client.GetState() == State::Connecting; }));
        const long long dropped = client.Dropped();
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(client.Publish("rmx7/line7/live", "{}", 0, false),
                      mqtt::kMqttErrNotConnected);
        EXPECT_EQ(client.Dropped(), dropped + 10);
    }
}
