// Fixture for the key coverage check: one key the English fixture has, one it lacks.
void labels()
{
    LanguageManager::localized("k.own");
    qtTrId("k.english");
    static const char *const assembled[] = {QT_TRID_NOOP("k.not_in_english")};
}
