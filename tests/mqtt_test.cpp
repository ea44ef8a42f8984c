// The plant link's groundwork: its texts (broker addresses, topic-safe names, line-protocol
// escaping) and the settings file.
#include "platform/files/settings_file.h"
#include "platform/mqtt/mqtt_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {

bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(PlantTexts, BrokerAddressesAreReadOrRefusedWithTheReason) {
    const struct {
        const char *text, *host;
        int port;
        bool tls;
        const char *error;
    } cases[] = {
        {"mqtt://broker", "broker", 1883, false, ""},
        {"mqtts://broker.plant:8884", "broker.plant", 8884, true, ""},
        {"mqtt://[::1]:1884", "::1", 1884, false, ""},
        {"mqtts://[fe80::1]", "fe80::1", 8883, true, ""},
        {"tcp://broker", "", 0, false, "expected mqtt://HOST[:PORT]"},
        {"mqtt://line7:secret@broker", "", 0, false, "no user or password"},
        {"mqtt://broker:0", "", 0, false, "from 1 to 65535"},
        {"mqtt://broker:99999", "", 0, false, "from 1 to 65535"},
        {"mqtt://broker:", "", 0, false, "no port"},
        {"mqtt://", "", 0, false, "no host"},
        {"mqtt://[::1:1883", "", 0, false, "closing ']'"},
        {"mqtt://broker/rmx7", "", 0, false, "takes no '/'"},
    };
    for (const auto &c : cases) {
        mqtt::BrokerAddress address;
        std::string error;
        EXPECT_EQ(mqtt::ParseBrokerAddress(c.text, address, error), !*c.error) << c.text;
        if (*c.error) {
            EXPECT_TRUE(Has(error, c.error)) << error;
            continue;
        }
        EXPECT_EQ(address.host, c.host);
        EXPECT_EQ(address.port, c.port);
        EXPECT_EQ(address.tls, c.tls);
    }
    for (const char *host : {"localhost", "127.0.0.1", "127.3.2.1", "::1"})
        EXPECT_TRUE(mqtt::IsLoopbackHost(host)) << host;
    for (const char *host : {"broker", "10.0.0.1", "127.0.0.1.example.org", "::2"})
        EXPECT_FALSE(mqtt::IsLoopbackHost(host)) << host;
}

TEST(PlantTexts, LineNamesFromPortsAreTopicSafeAndStable) {
    const struct {
        const char *port, *name;
    } cases[] = {
        {"/dev/ttyUSB0", "ttyUSB0"},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
         "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
        {"rfc2217://cabinet-pc:4001", "cabinet-pc_4001"},
        {"tcp://[fe80::1]:4001", "fe80_1_4001"},
        {"tcp://$SYS line+7#:4001", "SYS_line_7_4001"},
        {"_Größe_", "Gr_e"},
        {"/dev/", "line"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mqtt::LineNameOfPort(c.port), c.name) << c.port;
}

TEST(PlantTexts, LineProtocolEscapesEachPartSoInfluxReadsTheTextBack) {
    using enum mqtt::InfluxPart;
    const struct {
        mqtt::InfluxPart part;
        const char *text, *escaped;
    } cases[] = {
        {Measurement, "rmx7", "rmx7"},
        {Measurement, "plant a,b=c", "plant\\ a\\,b=c"},
        {TagKey, "line name", "line\\ name"},
        {TagKey, "a,b=c", "a\\,b\\=c"},
        {TagValue, "usb-FTDI_A50285BI", "usb-FTDI_A50285BI"},
        {TagValue, "cabinet pc,4001=x", "cabinet\\ pc\\,4001\\=x"},
        {TagValue, "C:\\lines\\7", "C:\\\\lines\\\\7"},
        {TagValue, "two\nlines\t", "two\\ lines\\ "},
        {FieldKey, "valNORM", "valNORM"},
        {FieldKey, "a=b c", "a\\=b\\ c"},
        {FieldKey, "\"quoted\"", "\"quoted\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mqtt::InfluxEscape(c.part, c.text), c.escaped) << c.text;
}

TEST(SettingsFile, ReadsKeyValueLinesAndRefusesOthersWithTheLine) {
    const struct {
        const char *text, *read; // read: "key=value@line ..." or the error
    } cases[] = {
        {"# line 7\n\n  broker =  mqtts://b:8884 \r\n\tqos=1\n",
         "broker=mqtts://b:8884@3 qos=1@4 "},
        {"topic = plant # not a comment", "topic=plant # not a comment@1 "},
        {"broker mqtt://b", "line 1: expected key = value"},
        {"\n= mqtt://b", "line 2: no key before '='"},
        {"brokr = mqtt://b", "line 1: unknown key \"brokr\" (known: broker, name, topic,"},
        {"every =", "line 1: no value for \"every\""},
        {"qos = 0\n\nqos = 1", "line 3: \"qos\" is given already on line 1"},
    };
    for (const auto &c : cases) {
        std::vector<Setting> settings;
        std::string error, read;
        if (ParseSettingsText(c.text, mqtt::kPublishConfigKeys, settings, error))
            for (const Setting &s : settings)
                read += s.key + "=" + s.value + "@" + std::to_string(s.line) + " ";
        EXPECT_TRUE(read.starts_with(c.read) || error.starts_with(c.read)) << read << error;
    }
    const std::string secret = testing::TempDir() + "rmx7-secret-" + std::to_string(getpid());
    std::string password, error;
    std::ofstream(secret) << "s3cret\r\nnot this\n";
    EXPECT_TRUE(ReadSecretFile(secret, password, error));
    EXPECT_EQ(password, "s3cret");
    std::ofstream(secret) << "\ns3cret\n";
    EXPECT_FALSE(ReadSecretFile(secret, password, error));
    EXPECT_EQ(error, secret + ": the first line is empty");
    std::remove(secret.c_str());
    std::vector<Setting> settings;
    EXPECT_FALSE(ReadSettingsFile(secret, mqtt::kPublishConfigKeys, settings, error));
    EXPECT_EQ(error, secret + ": No such file or directory");
}
