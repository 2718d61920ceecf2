#pragma once
// The device side of every model: what a unit of each product ID shows the
// host (HID strings, bootloader, buttons, LEDs, audio parts). One table, the
// product IDs of the device family's product-ID table.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::devsim {

constexpr const char* DevsimManufacturer = "Orvane";

struct TDevsimModel {
    uint16_t ProductID;    // application firmware
    uint16_t BootloaderID; // bootloader it re-enumerates as
    const char* Family;    // shown in the product name, e.g. "Tabor"
    uint8_t Buttons;
    uint8_t Leds;
    bool Microphone;
    bool Speaker;
    uint8_t SpeakerChannels;

    // "<Family> <PID>", e.g. "Tabor 7203": every product ID its own name.
    std::string ProductName() const;
    std::string BootloaderName() const;
};

// Application models in table order.
const std::vector<TDevsimModel>& DevsimModels();

// A model by product ID ("7203", "0x7203"), by family name without blanks,
// case ignored ("tabor", "taborpro": the family's first product ID), or by a
// bootloader ID ("7002": the first model that uses it). Null when unknown.
const TDevsimModel* FindDevsimModel(std::string_view nameOrPid);
const TDevsimModel* FindDevsimModel(uint16_t productId);

} // namespace tvx::devsim
