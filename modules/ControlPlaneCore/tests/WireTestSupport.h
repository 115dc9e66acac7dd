#pragma once

#include <BrivaneCore/JsonFields.h>

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace ControlPlaneCore::Testing {

/// A small wire record for replies and stream events: one required number.
struct Sample
{
    double n = 0;

    static BrivaneCore::Decoded<Sample> fromJson(const QJsonValue &value)
    {
        BrivaneCore::JsonReader reader(value, QLatin1StringView("Sample"));
        const double n = reader.requiredDouble(QLatin1StringView("n"));
        return reader.finish(Sample{n});
    }

    bool operator==(const Sample &) const = default;
};

/// Where `deliverTo` leaves a task's result.
template <typename T> struct Delivery
{
    bool done = false;
    std::optional<T> value;
};

/// Awaits `task` and leaves its result in `into`.
template <typename T>
QCoro::Task<> deliverTo(QCoro::Task<T> task, std::shared_ptr<Delivery<T>> into)
{
    T value = co_await task;
    into->value.emplace(std::move(value));
    into->done = true;
}

/// Turns the event loop until `task` ends or `deadline` passes; its result, if it ended.
template <typename T>
std::optional<T> finishWithin(QCoro::Task<T> task,
                              std::chrono::milliseconds deadline = std::chrono::seconds(5))
{
    const auto into = std::make_shared<Delivery<T>>();
    const QCoro::Task<> delivery = deliverTo(std::move(task), into);
    if (!QTest::qWaitFor([&] { return into->done; }, int(deadline.count())))
        return std::nullopt;
    return std::move(into->value);
}

} // namespace ControlPlaneCore::Testing
