/*
 * Turns a channel's JSON into editable values and those values back into an update message.
 * fromChannel() fills the state, checkSave() judges what was typed and updateFields() builds the
 * message. updateFields() does no checking of its own, so call it only after checkSave() returns
 * Ready.
 */
#include "app/screens/channel_editor_state.h"

#include "app/core/json_read.h"
#include "app/screens/channel_presentation.h"

namespace ostrel {

using namespace Qt::StringLiterals;

ChannelEditorState ChannelEditorState::fromChannel(const QJsonObject &channel,
                                                   const std::optional<QJsonObject> &passwordLookup) {
    ChannelEditorState state;
    state.channelId = json::text(channel, "channel_id"_L1);
    state.name = json::text(channel, "name"_L1);
    state.shortDescription = json::text(channel, "short_description"_L1);
    state.welcomeMessage = json::text(channel, "welcome_message"_L1);
    state.primaryLanguage = json::text(channel, "primary_language"_L1);
    // Only a missing or null language becomes English; an empty string that is present does not.
    if (!channel.contains("primary_language"_L1) || channel.value("primary_language"_L1).isNull())
        state.primaryLanguage = u"English"_s;
    state.passwordLookup = passwordLookup;
    // Reads passwordLookup, so it must come after that is set. Filling both fields alike lets an
    // untouched editor pass the match check and send no password.
    state.password = state.lookedUpPassword();
    state.confirmation = state.password;
    state.wasProtected = json::isTrue(channel, "password_protected"_L1);
    state.requirePassword = state.wasProtected;
    state.city = json::text(channel, "city"_L1);
    state.region = json::text(channel, "region"_L1);
    state.country = json::text(channel, "country"_L1);
    state.countryCode = json::text(channel, "country_code"_L1);
    // Anything but "local", in upper or lower case, counts as worldwide, including a missing
    // value.
    state.locationScope =
        json::text(channel, "location_scope"_L1).toLower() == "local"_L1 ? u"local"_s : u"worldwide"_s;
    state.avatarImage = channels::_decodeImageData(json::text(channel, "avatar_data"_L1));
    state.pttOverrideEnabled = json::isTrue(channel, "ptt_override_enabled"_L1);
    state.pttOverrideOwner = json::isTrue(channel, "ptt_override_owner"_L1);
    state.pttOverrideAdmins = json::isTrue(channel, "ptt_override_admins"_L1);
    state.pttOverrideUsers = json::isTrue(channel, "ptt_override_users"_L1);
    return state;
}

QString ChannelEditorState::lookedUpPassword() const {
    return passwordLookup ? json::str(*passwordLookup, "password"_L1) : QString();
}

bool ChannelEditorState::showsOwnerReviewText() const {
    // No lookup answer counts as not recoverable.
    const bool recoverable = passwordLookup && json::isTrue(*passwordLookup, "recoverable"_L1);
    return wasProtected && !recoverable;
}

QByteArray ChannelEditorState::previewImage() const {
    // Removal wins over a chosen picture, so avatarRemoved must be false for a new choice to show.
    if (avatarRemoved)
        return {};
    if (!chosenAvatarFullData.isEmpty())
        return QByteArray::fromBase64(chosenAvatarFullData.toLatin1());
    return avatarImage;
}

// Checks run in order: name, match, length. With a password required and both fields empty, a
// protected channel passes, while an unprotected one is refused because 0 is below 4. "abc" in
// both fields is refused either way.
ChannelEditorState::SaveCheck ChannelEditorState::checkSave() const {
    // A blank name gives no notice, unlike the refusals below.
    if (name.trimmed().isEmpty())
        return {SaveOutcome::Ignored, QString()};
    if (requirePassword && password != confirmation)
        return {SaveOutcome::Refused, passwordsDifferText()};
    // An empty field on an already protected channel keeps its password.
    if (requirePassword && (!password.isEmpty() || !wasProtected) && password.size() < kPasswordMinLength)
        return {SaveOutcome::Refused, passwordTooShortText()};
    return {};
}

LiveMessage ChannelEditorState::updateFields() const {
    // Under worldwide scope the location parts go out as empty strings instead of being left out;
    // the typed values stay in the state.
    const bool local = locationScope == "local"_L1;
    LiveMessage fields{
        {u"name"_s, name.trimmed()},
        {u"short_description"_s, shortDescription.trimmed()},
        {u"welcome_message"_s, welcomeMessage.trimmed()},
        {u"primary_language"_s, primaryLanguage.trimmed()},
        {u"location_scope"_s, local ? u"local"_s : u"worldwide"_s},
        {u"city"_s, local ? city.trimmed() : QString()},
        {u"region"_s, local ? region.trimmed() : QString()},
        {u"country"_s, local ? country.trimmed() : QString()},
        {u"country_code"_s, local ? countryCode.trimmed().toUpper() : QString()},
    };
    // An empty password is sent when protection is switched off, and a typed one only if it
    // differs from the lookup. With "abcd" looked up, "abcd" leaves the key out and "abcde" sends
    // it. Passwords are not trimmed, unlike the text fields above.
    if (!requirePassword && wasProtected)
        fields.insert(u"channel_password"_s, QString());
    else if (requirePassword && !password.isEmpty() && password != lookedUpPassword())
        fields.insert(u"channel_password"_s, password);
    fields.insert(u"ptt_override_enabled"_s, pttOverrideEnabled);
    fields.insert(u"ptt_override_owner"_s, pttOverrideOwner);
    fields.insert(u"ptt_override_admins"_s, pttOverrideAdmins);
    fields.insert(u"ptt_override_users"_s, pttOverrideUsers);
    // Both picture keys are written together, empty for a removal; an untouched picture adds
    // neither key.
    if (avatarRemoved) {
        fields.insert(u"avatar_data"_s, QString());
        fields.insert(u"avatar_full_data"_s, QString());
    } else if (!chosenAvatarData.isEmpty()) {
        fields.insert(u"avatar_data"_s, chosenAvatarData);
        fields.insert(u"avatar_full_data"_s, chosenAvatarFullData);
    }
    return fields;
}

void ChannelEditorState::clearPasswords() {
    password.clear();
    confirmation.clear();
}

} // namespace ostrel
