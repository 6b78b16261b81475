/* Runs a program under the confinement that systemd gives the nightly
 * service, where systemd itself cannot run it (a build machine, a container):
 * the system-call filter (SystemCallFilter=, SystemCallErrorNumber=, native
 * architecture only), the socket families (RestrictAddressFamilies=), no
 * memory both writable and executable (MemoryDenyWriteExecute=, with the
 * same rules systemd loads), no capabilities (CapabilityBoundingSet=),
 * no new privileges and the file mode mask (UMask=). The folders systemd
 * would mount read-only are not reproduced.
 *
 *   confinar --chamadas FILE [--familias AF_INET,AF_UNIX,...] [--mdwe]
 *            [--sem-capacidades] [--umask 0077] -- PROGRAM [ARGS...]
 *
 * FILE lists the allowed system calls by name, one a line; the others fail
 * with EPERM. Linux only; needs libseccomp (libseccomp-dev). */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/capability.h>
#include <seccomp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static void falhar(const char* o_que, int erro)
{
    fprintf(stderr, "confinar: %s: %s\n", o_que, strerror(erro));
    exit(125);
}

static int familia(const char* nome)
{
    static const struct { const char* nome; int valor; } conhecidas[] = {
        {"AF_UNIX", AF_UNIX},     {"AF_INET", AF_INET},       {"AF_INET6", AF_INET6},
        {"AF_NETLINK", AF_NETLINK}, {"AF_PACKET", AF_PACKET},
    };
    for (size_t i = 0; i < sizeof conhecidas / sizeof conhecidas[0]; ++i)
        if (strcmp(conhecidas[i].nome, nome) == 0)
            return conhecidas[i].valor;
    fprintf(stderr, "confinar: família de sockets desconhecida: %s\n", nome);
    exit(125);
}

static void semCapacidades(void)
{
    for (int c = 0; c <= CAP_LAST_CAP; ++c)
        if (prctl(PR_CAPBSET_DROP, c, 0, 0, 0) != 0 && errno != EINVAL)
            falhar("PR_CAPBSET_DROP", errno);
    struct __user_cap_header_struct cabecalho = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct dados[2];
    memset(dados, 0, sizeof dados);
    if (syscall(SYS_capset, &cabecalho, dados) != 0)
        falhar("capset", errno);
}

int main(int argc, char** argv)
{
    const char* chamadas = NULL;
    char* familias = NULL;
    int mdwe = 0, capacidades = 1;
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (strcmp(argv[i], "--chamadas") == 0 && i + 1 < argc)
            chamadas = argv[++i];
        else if (strcmp(argv[i], "--familias") == 0 && i + 1 < argc)
            familias = argv[++i];
        else if (strcmp(argv[i], "--mdwe") == 0)
            mdwe = 1;
        else if (strcmp(argv[i], "--sem-capacidades") == 0)
            capacidades = 0;
        else if (strcmp(argv[i], "--umask") == 0 && i + 1 < argc)
            umask((mode_t)strtol(argv[++i], NULL, 8));
        else {
            fprintf(stderr, "confinar: opção desconhecida: %s\n", argv[i]);
            return 125;
        }
    }
    if (i + 1 >= argc || !chamadas) {
        fprintf(stderr, "uso: confinar --chamadas ARQUIVO [opções] -- PROGRAMA [ARGUMENTOS...]\n");
        return 125;
    }
    char** programa = argv + i + 1;

    if (!capacidades)
        semCapacidades();
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        falhar("PR_SET_NO_NEW_PRIVS", errno);

    // Whatever the rules below do not allow fails with EPERM, as with
    // SystemCallErrorNumber=EPERM (a refused socket family too, where
    // systemd says EAFNOSUPPORT).
    scmp_filter_ctx f = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!f)
        falhar("seccomp_init", ENOMEM);
    int r = 0;
    FILE* lista = fopen(chamadas, "r");
    if (!lista)
        falhar(chamadas, errno);
    char nome[128];
    while (fscanf(lista, "%127s", nome) == 1) {
        const int nr = seccomp_syscall_resolve_name(nome);
        if (nr == __NR_SCMP_ERROR)
            continue;  // another architecture's call
        // socket() and the memory calls get their own rules below.
        if ((familias && nr == SCMP_SYS(socket)) ||
            (mdwe && (nr == SCMP_SYS(mmap) || nr == SCMP_SYS(mprotect) || nr == SCMP_SYS(pkey_mprotect) ||
                      nr == SCMP_SYS(shmat))))
            continue;
        if ((r = seccomp_rule_add(f, SCMP_ACT_ALLOW, nr, 0)) != 0)
            falhar(nome, -r);
    }
    fclose(lista);
    if (familias)
        for (char* af = strtok(familias, ","); af; af = strtok(NULL, ","))
            if ((r = seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(socket), 1,
                                      SCMP_A0(SCMP_CMP_EQ, (scmp_datum_t)familia(af)))) != 0)
                falhar("socket", -r);
    if (mdwe) {
        // systemd's rules: no mapping both writable and executable, no
        // change to executable, no executable shared memory.
        const scmp_datum_t wx = PROT_WRITE | PROT_EXEC;
        const scmp_datum_t mapas[] = {0, PROT_WRITE, PROT_EXEC};
        for (size_t m = 0; m < 3; ++m)
            if ((r = seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, wx, mapas[m]))) != 0)
                falhar("mmap", -r);
        if ((r = seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(mprotect), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0))) != 0 ||
            (r = seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(pkey_mprotect), 1,
                                  SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0))) != 0 ||
            (r = seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(shmat), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, SHM_EXEC, 0))) != 0)
            falhar("MemoryDenyWriteExecute", -r);
    }
    if ((r = seccomp_load(f)) != 0)
        falhar("seccomp_load", -r);
    seccomp_release(f);

    execvp(programa[0], programa);
    falhar(programa[0], errno);
}
