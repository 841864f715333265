// A character's part of a save.
#include <algorithm>

#include "runtime/base/ShellGlobals.h"
#include "runtime/data/MapData.h"
#include "runtime/data/SaveStream.h"
#include "runtime/world/Game_Character.h"

void Game_Character::WriteSave(bool asErased) const {
    SaveStream& s = TheSaveStream;
    s.WriteInt32(id);
    s.WriteInt32(x);
    s.WriteInt32(y);
    s.WriteInt32(drawYOffset);
    s.WriteByte(asErased ? std::uint8_t{1} : erased);
    s.WriteInt32(tileGraphic);
    s.WriteShortString(graphicName);
    const std::int16_t shownOpacity = asErased ? std::int16_t{0} : opacity;
    for (std::int16_t v : {shownOpacity, blendMode, direction, pattern}) s.WriteInt16(v);
    s.WriteByte(routeRunning);
    s.WriteByte(passThrough);
    currentRoute.WriteSave();
    savedRoute.WriteSave();
    for (std::int16_t v : {moveType, moveSpeed, moveFrequency, animationSpeed}) s.WriteInt16(v);
    s.WriteInt16(commandIndex);
    s.WriteInt16(savedCommandIndex);
    s.WriteByte(fixedDirection);
    s.WriteByte(topPriority);
    s.WriteByte(facingLocked);
    s.WriteInt32(static_cast<std::int32_t>(intList.size()));
    for (std::int32_t v : intList) s.WriteInt32(v);
    // The fields of older forms, from the formats ReadSave reads them.
    const std::int32_t format = s.formatNumber;
    if (format >= 112) {
        s.WriteByte(animateWhileMoving);
        s.WriteByte(animateWhileStopped);
    }
    if (format >= 115)
        for (std::int32_t v : {blinkColour, blinkPeriod, blinkPhase, blinkMode}) s.WriteInt32(v);
    if (format >= 120) s.WriteInt32(stepLength);
    if (format >= 133)
        for (std::int32_t v : {opacityTarget, opacityDuration, opacityRemaining}) s.WriteInt32(v);
    if (format >= 138) {
        s.WriteInt16(static_cast<std::int16_t>(overlays.size()));
        for (const std::string& name : overlays) s.WriteShortString(name);
        s.WriteInt32(cellOverride);
        s.WriteByte(masked);
        s.WriteInt32(pixelOffsetX);
        s.WriteInt32(pixelOffsetY);
    }
    if (format >= 139) s.WriteInt32(steppingMode);
    if (format >= 140) {
        s.WriteInt16(standingPattern);
        s.WriteInt16(pageDirection);
    }
}

bool Game_Character::ReadSave() {
    SaveStream& s = TheSaveStream;
    const std::int32_t format = s.formatNumber;
    if (!s.ReadInt32(id) || !s.ReadInt32(x) || !s.ReadInt32(y) || !s.ReadInt32(drawYOffset) ||
        !s.ReadByte(erased))
        return false;
    // A damaged save may hold any number: a position is held to what the largest map holds, so
    // that no step, scroll or draw after the load overflows. On a looping map a character halfway
    // through a step over the seam stands on a cell just outside the map, on either side; it
    // keeps that cell and is wrapped back once it comes to rest, as if it had not been saved.
    constexpr auto kReach = static_cast<std::int32_t>(2 * kMaxMapCells);
    x = std::clamp<std::int32_t>(x, -kReach, kReach);
    y = std::clamp<std::int32_t>(y, -kReach, kReach);
    fineX = RestPosition(x, 0, TileSize);
    fineY = RestPosition(y, 0, TileSize);
    std::string name;
    if (!s.ReadInt32(tileGraphic) || !s.ReadShortString(name)) return false;
    SetGraphic(name);
    for (std::int16_t* v : {&opacity, &blendMode, &direction, &pattern})
        if (!s.ReadInt16(*v)) return false;
    if (!s.ReadByte(routeRunning) || !s.ReadByte(passThrough)) return false;
    if (!currentRoute.Read(true) || !savedRoute.Read(true)) {
        s.overrun = true;
        return false;
    }
    for (std::int16_t* v : {&moveType, &moveSpeed, &moveFrequency, &animationSpeed, &commandIndex,
                            &savedCommandIndex})
        if (!s.ReadInt16(*v)) return false;
    if (!s.ReadByte(fixedDirection) || !s.ReadByte(topPriority) || !s.ReadByte(facingLocked))
        return false;
    if (!ReadSaveIntList(intList)) return false;
    if (format >= 112 && (!s.ReadByte(animateWhileMoving) || !s.ReadByte(animateWhileStopped)))
        return false;
    if (format >= 115)
        for (std::int32_t* v : {&blinkColour, &blinkPeriod, &blinkPhase, &blinkMode})
            if (!s.ReadInt32(*v)) return false;
    if (format >= 120 && !s.ReadInt32(stepLength)) return false;
    // The change's start is not in the save: it stays at 0, the character's own opacity, where
    // most changes begin, so that a fade out of it carries on across the load unchanged.
    if (format >= 133)
        for (std::int32_t* v : {&opacityTarget, &opacityDuration, &opacityRemaining})
            if (!s.ReadInt32(*v)) return false;
    if (format >= 138) {
        std::int16_t count = 0;
        if (!s.ReadInt16(count)) return false;
        // Names of any length are taken; a negative count has no names.
        for (std::int16_t i = 0; i < count; ++i) {
            std::string overlay;
            if (!s.ReadShortString(overlay)) return false;
            SetOverlayGraphic(overlay, i + 1);
        }
        if (!s.ReadInt32(cellOverride) || !s.ReadByte(masked) || !s.ReadInt32(pixelOffsetX) ||
            !s.ReadInt32(pixelOffsetY))
            return false;
        // Pixel movement keeps the offset inside the cell.
        pixelOffsetX = std::clamp(pixelOffsetX, 0, std::max(TileSize, 0));
        pixelOffsetY = std::clamp(pixelOffsetY, 0, std::max(TileSize, 0));
        fineX = RestPosition(x, pixelOffsetX, TileSize);
        fineY = RestPosition(y, pixelOffsetY, TileSize);
    }
    if (format >= 139 && !s.ReadInt32(steppingMode)) return false;
    if (format >= 140 && (!s.ReadInt16(standingPattern) || !s.ReadInt16(pageDirection)))
        return false;
    return true;
}
