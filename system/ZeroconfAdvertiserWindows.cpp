// The Windows advertiser: DnsServiceRegister and DnsServiceDeRegister of Windows 10 and later,
// looked up in dnsapi.dll at run time so the program still starts where they are missing. Both
// return at once; Windows calls back on a thread of its own when a registration is done.

#include "system/ZeroconfAdvertiser.h"

#include <windows.h>

#include <atomic>
#include <iterator>
#include <mutex>
#include <vector>

namespace
{
using Service = ZeroconfAdvertiser::Service;
using Status = ZeroconfAdvertiser::Status;
using State = Status::State;

//==============================================================================
// The few declarations of windns.h this file needs, written from Microsoft's documentation
// (DNS_SERVICE_INSTANCE, DNS_SERVICE_REGISTER_REQUEST, DNS_SERVICE_CANCEL), as MinGW's
// headers lack them.
struct DnsServiceInstance
{
    LPWSTR instanceName;
    LPWSTR hostName;
    DWORD* ip4Address;
    void* ip6Address;
    WORD port;
    WORD priority;
    WORD weight;
    DWORD propertyCount;
    PWSTR* keys;
    PWSTR* values;
    DWORD interfaceIndex;
};

using RegisterComplete = void (WINAPI*) (DWORD status, PVOID context, DnsServiceInstance* instance);

struct DnsServiceRegisterRequest
{
    ULONG version;
    ULONG interfaceIndex;
    DnsServiceInstance* serviceInstance;
    RegisterComplete registerCompletionCallback;
    PVOID queryContext;
    HANDLE credentials;
    BOOL unicastEnabled;
};

struct DnsServiceCancel
{
    PVOID reserved;
};

using RegisterFunction = DWORD (WINAPI*) (DnsServiceRegisterRequest*, DnsServiceCancel*);
using FreeInstanceFunction = void (WINAPI*) (DnsServiceInstance*);

constexpr ULONG requestVersion1 = 1;   // DNS_QUERY_REQUEST_VERSION1
constexpr DWORD requestPending = 9506; // DNS_REQUEST_PENDING

/** dnsapi.dll's service functions, where this Windows has them. */
struct DnsServiceFunctions
{
    RegisterFunction registerService = nullptr;
    RegisterFunction deregisterService = nullptr;
    FreeInstanceFunction freeInstance = nullptr;

    DnsServiceFunctions()
    {
        if (auto* dll = LoadLibraryW (L"dnsapi.dll"))
        {
            registerService = reinterpret_cast<RegisterFunction> (
                reinterpret_cast<void*> (GetProcAddress (dll, "DnsServiceRegister")));
            deregisterService = reinterpret_cast<RegisterFunction> (
                reinterpret_cast<void*> (GetProcAddress (dll, "DnsServiceDeRegister")));
            freeInstance = reinterpret_cast<FreeInstanceFunction> (
                reinterpret_cast<void*> (GetProcAddress (dll, "DnsServiceFreeInstance")));
        }
    }

    bool areThere() const { return registerService != nullptr && deregisterService != nullptr; }

    /** Looked up once, for the whole run. */
    static const DnsServiceFunctions& get()
    {
        static const DnsServiceFunctions functions;
        return functions;
    }
};

/** The status, shared by the advertiser and the registrations Windows may still call back. */
struct SharedStatus
{
    std::mutex lock;
    Status status;
    juce::uint64 generation = 0; // of the registrations whose answers count

    void set (const Status& newStatus)
    {
        const std::lock_guard<std::mutex> guard (lock);
        status = newStatus;
    }
};

/** One service type's registration. It lives until Windows has answered every call made with
    it (the registration and its withdrawal), whoever answers last deletes it. */
struct Registration
{
    Registration (std::shared_ptr<SharedStatus> sharedStatus, juce::uint64 generationOf,
                  const DnsServiceFunctions& functionsToUse, const juce::String& name, const char* type,
                  const juce::String& host, int port)
        : shared (std::move (sharedStatus))
        , generation (generationOf)
        , functions (functionsToUse)
        , instanceName ((name + "." + type + ".local").toWideCharPointer())
        , hostName (host.toWideCharPointer())
    {
        instance.instanceName = instanceName.data();
        instance.hostName = hostName.data();
        instance.port = (WORD) port;
        request.version = requestVersion1;
        request.serviceInstance = &instance;
        request.registerCompletionCallback = &Registration::completed;
        request.queryContext = this;
    }

    /** Asks Windows to register; false (and nothing pending) when it refused at once. */
    bool start()
    {
        ++pending;

        if (const auto result = functions.registerService (&request, &cancel); result != requestPending)
        {
            --pending;
            shared->set ({State::notAdvertised,
                          {},
                          "Windows refused the service (error " + juce::String ((int) result) + ")"});
            return false;
        }

        return true;
    }

    /** Withdraws it; the object deletes itself once Windows has answered everything. */
    void withdraw()
    {
        ++pending; // before withdrawing is seen, so an answer arriving meanwhile keeps the object
        withdrawing = true;

        if (functions.deregisterService (&request, nullptr) != requestPending)
            release();
    }

    static void WINAPI completed (DWORD status, PVOID context, DnsServiceInstance* answered)
    {
        auto* self = static_cast<Registration*> (context);

        if (! self->withdrawing)
        {
            const std::lock_guard<std::mutex> guard (self->shared->lock);

            if (self->generation == self->shared->generation)
            {
                if (status == ERROR_SUCCESS)
                {
                    // The name Windows registered, which may differ when the first was taken.
                    auto name = juce::String (answered != nullptr && answered->instanceName != nullptr
                                                  ? answered->instanceName
                                                  : self->instanceName.data());
                    self->shared->status = {
                        State::advertised, name.upToFirstOccurrenceOf ("._osc.", false, true), {}};
                }
                else
                {
                    self->shared->status = {State::notAdvertised,
                                            {},
                                            "Windows could not register the service (error " +
                                                juce::String ((int) status) + ")"};
                }
            }
        }

        if (answered != nullptr && self->functions.freeInstance != nullptr)
            self->functions.freeInstance (answered);

        self->release();
    }

    void release()
    {
        if (--pending == 0 && withdrawing)
            delete this;
    }

    std::shared_ptr<SharedStatus> shared;
    const juce::uint64 generation;
    const DnsServiceFunctions& functions;
    std::wstring instanceName, hostName;
    DnsServiceInstance instance{};
    DnsServiceRegisterRequest request{};
    DnsServiceCancel cancel{};
    std::atomic<int> pending{0};
    std::atomic<bool> withdrawing{false};
};

juce::String dnsHostName()
{
    wchar_t name[256] = {};
    DWORD size = (DWORD) std::size (name);

    if (GetComputerNameExW (ComputerNameDnsHostname, name, &size) && size > 0)
        return juce::String (name) + ".local";

    return juce::SystemStats::getComputerName() + ".local";
}

class WindowsAdvertiser final : public ZeroconfAdvertiser
{
public:
    explicit WindowsAdvertiser (const juce::String& serviceName)
        : name (serviceName)
    {
    }

    ~WindowsAdvertiser() override { withdrawAll(); }

    void advertise (const Service& service) override
    {
        withdrawAll();

        if (! functions.areThere())
        {
            shared->set ({State::notAdvertised, {}, "this version of Windows cannot advertise services"});
            return;
        }

        juce::uint64 generation;
        {
            const std::lock_guard<std::mutex> guard (shared->lock);
            generation = ++shared->generation;
            shared->status = {State::registering, name, {}};
        }

        const auto host = dnsHostName();
        std::vector<const char*> types{udpServiceType};

        if (service.withTcp)
            types.push_back (tcpServiceType);

        for (const auto* type : types)
        {
            auto registration = std::make_unique<Registration> (shared, generation, functions, name, type,
                                                                host, service.port);

            if (! registration->start())
                return; // the status says why; nothing is pending, so it goes here

            registrations.push_back (registration.release());
        }
    }

    void withdraw() override
    {
        withdrawAll();
        shared->set ({});
    }

    Status getStatus() const override
    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        return shared->status;
    }

private:
    void withdrawAll()
    {
        {
            const std::lock_guard<std::mutex> guard (shared->lock);
            ++shared->generation; // answers to earlier registrations no longer count
        }

        for (auto* registration : registrations)
            registration->withdraw();

        registrations.clear();
    }

    const juce::String name;
    const DnsServiceFunctions& functions = DnsServiceFunctions::get();
    std::shared_ptr<SharedStatus> shared = std::make_shared<SharedStatus>();
    std::vector<Registration*> registrations;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowsAdvertiser)
};
} // namespace

std::unique_ptr<ZeroconfAdvertiser> createZeroconfAdvertiser (const juce::String& serviceName)
{
    return std::make_unique<WindowsAdvertiser> (serviceName);
}
