-- Store schema of the Lumiara catalogue, as it exists on every store server
-- (head office and branches) in the database `beleza`.
--
-- Load it into an existing database, for example:
--     mariadb beleza < scripts/schema.sql
-- Every table is dropped and created again, so the file can be loaded any
-- number of times. scripts/sandbox.sh loads it on the five sandbox servers.
--
-- Notes on the column types:
--   * Columns that the replicator sends as text (codes such as codsecao,
--     percentages such as PerComissao, flags) are VARCHAR/CHAR, also where
--     they hold numbers: a NULL at the head office travels as the empty text,
--     and the server's strict mode would refuse '' for a numeric column.
--   * Columns sent as numbers, integers, dates or times have those types.
--   * No column is TINYINT(1), and no date defaults to 0000-00-00.
--   * Each table also has a few columns of its own that the replicator never
--     writes (marked "not replicated"): an update leaves them alone and an
--     insert gives them their defaults.
--   * Apart from cadprod.codprod and cadtabprecos.codtab (the upsert keys) and
--     the auto-numbered ids, the codes are plain indexed columns, not keys,
--     and may be NULL.

SET NAMES utf8mb4;

-- ---------------------------------------------------------------------------
-- Products
-- ---------------------------------------------------------------------------
DROP TABLE IF EXISTS cadprod;
CREATE TABLE cadprod (
  codprod               INT            NOT NULL,
  -- purchase and cost
  pcompra               DECIMAL(15,4)  NULL DEFAULT 0,
  perccredicms          DECIMAL(15,4)  NULL DEFAULT 0,
  vlcredicms            DECIMAL(15,4)  NULL DEFAULT 0,
  percipi               DECIMAL(15,4)  NULL DEFAULT 0,
  vlipi                 DECIMAL(15,4)  NULL DEFAULT 0,
  per_icms_antec        DECIMAL(15,4)  NULL DEFAULT 0,
  vl_icms_antec         DECIMAL(15,4)  NULL DEFAULT 0,
  percfrete             DECIMAL(15,4)  NULL DEFAULT 0,
  vlfrete               DECIMAL(15,4)  NULL DEFAULT 0,
  percredicmsfrete      DECIMAL(15,4)  NULL DEFAULT 0,
  vlcredicmsfrete       DECIMAL(15,4)  NULL DEFAULT 0,
  percsubstituicao      DECIMAL(15,4)  NULL DEFAULT 0,
  vlsubstituicao        DECIMAL(15,4)  NULL DEFAULT 0,
  perccredpiscofins     DECIMAL(15,4)  NULL DEFAULT 0,
  perccredcofins        DECIMAL(15,4)  NULL DEFAULT 0,
  vlcredpiscofins       DECIMAL(15,4)  NULL DEFAULT 0,
  vlcredcofins          DECIMAL(15,4)  NULL DEFAULT 0,
  pcusto                DECIMAL(15,4)  NULL DEFAULT 0,
  -- margins
  lucrozero             DOUBLE         NULL DEFAULT 0,
  perlucro              DECIMAL(15,4)  NULL DEFAULT 0,
  vllucro               DECIMAL(15,4)  NULL DEFAULT 0,
  MarkUp                DOUBLE         NULL DEFAULT NULL,
  perclucromenorpreco   DECIMAL(15,4)  NULL DEFAULT 0,
  vllucromenpreco       DECIMAL(15,4)  NULL DEFAULT 0,
  MarkUpMPreco          DOUBLE         NULL DEFAULT NULL,
  -- taxes and expenses on the sale
  percdebicms           DECIMAL(15,4)  NULL DEFAULT 0,
  vldebicms             DECIMAL(15,4)  NULL DEFAULT 0,
  percofins             DECIMAL(15,4)  NULL DEFAULT 0,
  vlcofins              DECIMAL(15,4)  NULL DEFAULT 0,
  percdebpiscofins      DECIMAL(15,4)  NULL DEFAULT 0,
  vldebpiscofins        DECIMAL(15,4)  NULL DEFAULT 0,
  percdebipi            DECIMAL(15,4)  NULL DEFAULT 0,
  vldebipi              DECIMAL(15,4)  NULL DEFAULT 0,
  PerFreteEntrega       DECIMAL(15,4)  NULL DEFAULT 0,
  VlFreteEntrega        DECIMAL(15,4)  NULL DEFAULT 0,
  PercMarketing         DECIMAL(15,4)  NULL DEFAULT 0,
  VlMarketing           DECIMAL(15,4)  NULL DEFAULT 0,
  PercCartao            DECIMAL(15,4)  NULL DEFAULT 0,
  VlCartao              DECIMAL(15,4)  NULL DEFAULT 0,
  percustoop            DECIMAL(15,4)  NULL DEFAULT 0,
  vlcustooperacional    DECIMAL(15,4)  NULL DEFAULT 0,
  PercProlabore         DECIMAL(15,4)  NULL DEFAULT 0,
  VlProlabore           DECIMAL(15,4)  NULL DEFAULT 0,
  percomis              DECIMAL(15,4)  NULL DEFAULT 0,
  vlcomissao            DECIMAL(15,4)  NULL DEFAULT 0,
  PerComissExt          DECIMAL(15,4)  NULL DEFAULT 0,
  VlComissExt           DECIMAL(15,4)  NULL DEFAULT 0,
  PercComisGerente      DECIMAL(15,4)  NULL DEFAULT 0,
  VlComisGerente        DECIMAL(15,4)  NULL DEFAULT 0,
  PercDesconto          DOUBLE         NULL DEFAULT 0,
  -- prices
  punit                 DECIMAL(15,4)  NULL DEFAULT 0,
  vlmenorpreco          DECIMAL(15,4)  NULL DEFAULT NULL,
  prconcorrente         DECIMAL(15,4)  NULL DEFAULT NULL,
  -- register
  descricao             VARCHAR(120)   NULL DEFAULT NULL,
  codsecao              VARCHAR(10)    NULL DEFAULT NULL,
  CodGrupo              VARCHAR(10)    NULL DEFAULT NULL,
  codfabricante         VARCHAR(20)    NULL DEFAULT NULL,
  ean13                 VARCHAR(20)    NULL DEFAULT NULL,
  CodSubSecao           VARCHAR(10)    NULL DEFAULT NULL,
  peso                  VARCHAR(15)    NULL DEFAULT NULL,
  und                   VARCHAR(6)     NULL DEFAULT 'UN',
  Referencia            VARCHAR(30)    NULL DEFAULT NULL,
  CodMarca              VARCHAR(10)    NULL DEFAULT NULL,
  TipoFracionamento     VARCHAR(10)    NULL DEFAULT NULL,
  cubagem               VARCHAR(15)    NULL DEFAULT NULL,
  codfornec             VARCHAR(10)    NULL DEFAULT NULL,
  CodModelo             VARCHAR(10)    NULL DEFAULT NULL,
  importado             CHAR(1)        NULL DEFAULT 'N',
  revenda               CHAR(1)        NULL DEFAULT 'S',
  materiaprima          CHAR(1)        NULL DEFAULT 'N',
  excluido              CHAR(1)        NULL DEFAULT 'N',
  TabPreco              VARCHAR(10)    NULL DEFAULT NULL,
  Calcados              CHAR(1)        NULL DEFAULT 'N',
  Lente                 CHAR(1)        NULL DEFAULT 'N',
  Separacao             CHAR(1)        NULL DEFAULT 'N',
  ImpOS                 CHAR(1)        NULL DEFAULT 'N',
  Veiculo               CHAR(1)        NULL DEFAULT 'N',
  prodMontado           CHAR(1)        NULL DEFAULT 'N',
  EnviaTablet           CHAR(1)        NULL DEFAULT 'S',
  CotrolIBAMA           CHAR(1)        NULL DEFAULT 'N',
  -- fiscal
  cst                   VARCHAR(4)     NULL DEFAULT NULL,
  CSTIPISai             VARCHAR(3)     NULL DEFAULT NULL,
  CSTPisSai             VARCHAR(3)     NULL DEFAULT NULL,
  CSTCofinsSai          VARCHAR(3)     NULL DEFAULT NULL,
  CFOPEntrada           VARCHAR(5)     NULL DEFAULT NULL,
  CFOPVendaPDV          VARCHAR(5)     NULL DEFAULT NULL,
  CFOPVenda             VARCHAR(5)     NULL DEFAULT NULL,
  TributECF             VARCHAR(10)    NULL DEFAULT NULL,
  NomenclaturaMercosul  VARCHAR(10)    NULL DEFAULT NULL,
  codgenero             VARCHAR(4)     NULL DEFAULT NULL,
  CEST                  VARCHAR(9)     NULL DEFAULT NULL,
  dtcadastro            DATETIME       NULL DEFAULT NULL,
  foradelinha           CHAR(1)        NULL DEFAULT 'N',
  UsaGrade              CHAR(1)        NULL DEFAULT 'N',
  -- not replicated: kept by each store
  estoque_loja          DECIMAL(15,3)  NOT NULL DEFAULT 0,
  obs_filial            VARCHAR(60)    NULL DEFAULT 'filial',
  dtalteracao           DATETIME       NULL DEFAULT NULL,
  PRIMARY KEY (codprod),
  KEY idx_cadprod_descricao (descricao),
  KEY idx_cadprod_codsecao (codsecao),
  KEY idx_cadprod_ean13 (ean13)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Barcodes of the products; a product may have none or several. Deliberately
-- no unique key on codbarras.
DROP TABLE IF EXISTS codbarras;
CREATE TABLE codbarras (
  id                    INT            NOT NULL AUTO_INCREMENT,
  codprod               INT            NULL DEFAULT NULL,
  codbarras             VARCHAR(20)    NULL DEFAULT NULL,
  -- not replicated
  principal             CHAR(1)        NOT NULL DEFAULT 'N',
  PRIMARY KEY (id),
  KEY idx_codbarras_codprod (codprod),
  KEY idx_codbarras_codbarras (codbarras)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------
-- Sections and grades
-- ---------------------------------------------------------------------------
DROP TABLE IF EXISTS cadsecao;
CREATE TABLE cadsecao (
  codsecao              VARCHAR(10)    NULL DEFAULT NULL,
  secao                 VARCHAR(60)    NULL DEFAULT NULL,
  coddepto              VARCHAR(10)    NULL DEFAULT NULL,
  OrdemTabela           VARCHAR(10)    NULL DEFAULT NULL,
  EnviaTabela           CHAR(1)        NULL DEFAULT 'S',
  DescPedido            VARCHAR(60)    NULL DEFAULT NULL,
  CodImpressora         VARCHAR(10)    NULL DEFAULT NULL,
  PerComissao           VARCHAR(15)    NULL DEFAULT NULL,
  -- not replicated
  ativa                 CHAR(1)        NOT NULL DEFAULT 'S',
  dtalteracao           DATETIME       NULL DEFAULT NULL,
  KEY idx_cadsecao_codsecao (codsecao)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Size and colour variants of the products, with their stock.
DROP TABLE IF EXISTS produtograde;
CREATE TABLE produtograde (
  id                    INT            NOT NULL AUTO_INCREMENT,
  codprod               INT            NULL DEFAULT NULL,
  codgrade              INT            NULL DEFAULT NULL,
  codcor                INT            NULL DEFAULT NULL,
  dtCadastro            DATE           NULL DEFAULT NULL,
  hrCadastro            TIME           NULL DEFAULT NULL,
  CodUsur               INT            NULL DEFAULT NULL,
  Usuario               VARCHAR(30)    NULL DEFAULT NULL,
  QtEstoque             DECIMAL(15,3)  NULL DEFAULT 0,
  CodBarras             VARCHAR(20)    NULL DEFAULT NULL,
  ReferCor              VARCHAR(20)    NULL DEFAULT NULL,
  -- not replicated
  QtMinima              DECIMAL(15,3)  NOT NULL DEFAULT 0,
  Ativo                 CHAR(1)        NOT NULL DEFAULT 'S',
  dtalteracao           DATETIME       NULL DEFAULT NULL,
  PRIMARY KEY (id),
  KEY idx_produtograde_prod (codprod, codgrade, codcor),
  KEY idx_produtograde_codbarras (CodBarras)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

DROP TABLE IF EXISTS cadgrade;
CREATE TABLE cadgrade (
  codGrade              INT            NULL DEFAULT NULL,
  Grade                 VARCHAR(30)    NULL DEFAULT NULL,
  qtGrade               INT            NULL DEFAULT NULL,
  ForaDeLinha           CHAR(1)        NULL DEFAULT 'N',
  pktemp                VARCHAR(20)    NULL DEFAULT NULL,
  DescrResumida         VARCHAR(10)    NULL DEFAULT NULL,
  OrdemImp              INT            NULL DEFAULT NULL,
  -- not replicated
  obs                   VARCHAR(40)    NOT NULL DEFAULT '',
  dtalteracao           DATETIME       NULL DEFAULT NULL,
  KEY idx_cadgrade_codgrade (codGrade)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

DROP TABLE IF EXISTS cadcores;
CREATE TABLE cadcores (
  CodCor                VARCHAR(10)    NULL DEFAULT NULL,
  Ref                   VARCHAR(20)    NULL DEFAULT NULL,
  Cor                   VARCHAR(40)    NULL DEFAULT NULL,
  -- not replicated
  ativa                 CHAR(1)        NOT NULL DEFAULT 'S',
  hexa                  VARCHAR(7)     NULL DEFAULT NULL,
  KEY idx_cadcores_codcor (CodCor)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

DROP TABLE IF EXISTS cadpadroes;
CREATE TABLE cadpadroes (
  codPadrao             VARCHAR(10)    NULL DEFAULT NULL,
  Padrao                VARCHAR(40)    NULL DEFAULT NULL,
  pktemp                VARCHAR(20)    NULL DEFAULT NULL,
  -- not replicated
  ativo                 CHAR(1)        NOT NULL DEFAULT 'S',
  KEY idx_cadpadroes_codpadrao (codPadrao)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------
-- Price tables
-- ---------------------------------------------------------------------------
-- MaxDesc, ValorMinimo, ordem, minVolume and AcescPrVenda hold numbers but
-- travel as text, in the workstation's number format (possibly '2,5').
DROP TABLE IF EXISTS cadtabprecos;
CREATE TABLE cadtabprecos (
  codtab                INT            NOT NULL,
  descricao             VARCHAR(60)    NULL DEFAULT NULL,
  percvariacao          DECIMAL(15,4)  NULL DEFAULT 0,
  ativo                 CHAR(1)        NULL DEFAULT 'S',
  codfilial             VARCHAR(10)    NULL DEFAULT NULL,
  padrao                CHAR(1)        NULL DEFAULT 'N',
  EnviaTablet           CHAR(1)        NULL DEFAULT 'N',
  PrecoSite             CHAR(1)        NULL DEFAULT 'N',
  MaxDesc               VARCHAR(15)    NULL DEFAULT NULL,
  ValorMinimo           VARCHAR(15)    NULL DEFAULT NULL,
  ordem                 VARCHAR(10)    NULL DEFAULT NULL,
  abreviatura           VARCHAR(10)    NULL DEFAULT NULL,
  Tipo                  VARCHAR(10)    NULL DEFAULT NULL,
  PrecoPorItem          CHAR(1)        NULL DEFAULT 'N',
  minVolume             VARCHAR(15)    NULL DEFAULT NULL,
  AcescPrVenda          VARCHAR(15)    NULL DEFAULT NULL,
  -- not replicated
  usuario               VARCHAR(30)    NOT NULL DEFAULT 'sistema',
  dtalteracao           DATETIME       NULL DEFAULT NULL,
  PRIMARY KEY (codtab)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

DROP TABLE IF EXISTS tabprecositens;
CREATE TABLE tabprecositens (
  id                    INT            NOT NULL AUTO_INCREMENT,
  codprod               INT            NULL DEFAULT NULL,
  preco                 DECIMAL(15,4)  NULL DEFAULT 0,
  menorpreco            DECIMAL(15,4)  NULL DEFAULT 0,
  codtab                INT            NULL DEFAULT NULL,
  percvariacao          DECIMAL(15,4)  NULL DEFAULT 0,
  promocao              CHAR(1)        NULL DEFAULT 'N',
  -- not replicated
  precoanterior         DECIMAL(15,4)  NOT NULL DEFAULT 0,
  dtalteracao           DATETIME       NULL DEFAULT NULL,
  PRIMARY KEY (id),
  KEY idx_tabprecositens_codprod (codprod),
  KEY idx_tabprecositens_codtab (codtab)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------
-- Suppliers and brands
-- ---------------------------------------------------------------------------
DROP TABLE IF EXISTS cadfornec;
CREATE TABLE cadfornec (
  codfornec             VARCHAR(10)    NULL DEFAULT NULL,
  fornecedor            VARCHAR(80)    NULL DEFAULT NULL,
  fantasia              VARCHAR(60)    NULL DEFAULT NULL,
  endereco              VARCHAR(80)    NULL DEFAULT NULL,
  bairro                VARCHAR(40)    NULL DEFAULT NULL,
  uf                    CHAR(2)        NULL DEFAULT NULL,
  cidade                VARCHAR(40)    NULL DEFAULT NULL,
  cep                   VARCHAR(9)     NULL DEFAULT NULL,
  cgc                   VARCHAR(18)    NULL DEFAULT NULL,
  ie                    VARCHAR(20)    NULL DEFAULT NULL,
  cpf                   VARCHAR(14)    NULL DEFAULT NULL,
  tel1                  VARCHAR(15)    NULL DEFAULT NULL,
  tel2                  VARCHAR(15)    NULL DEFAULT NULL,
  tel3                  VARCHAR(15)    NULL DEFAULT NULL,
  contato               VARCHAR(40)    NULL DEFAULT NULL,
  telcontato            VARCHAR(15)    NULL DEFAULT NULL,
  PrazoEntrega          VARCHAR(10)    NULL DEFAULT NULL,
  dtulcompra            DATE           NULL DEFAULT NULL,
  dtultrecebimento      DATE           NULL DEFAULT NULL,
  ativo                 CHAR(1)        NULL DEFAULT 'S',
  fornecgarantia        CHAR(1)        NULL DEFAULT 'N',
  codcli                INT            NULL DEFAULT NULL,
  codpais               INT            NULL DEFAULT 1058,
  codmunicipio          VARCHAR(7)     NULL DEFAULT NULL,
  insc_municipal        VARCHAR(20)    NULL DEFAULT NULL,
  ie_st                 VARCHAR(20)    NULL DEFAULT NULL,
  nit                   VARCHAR(20)    NULL DEFAULT NULL,
  caixapostal           VARCHAR(10)    NULL DEFAULT NULL,
  complemento           VARCHAR(60)    NULL DEFAULT NULL,
  cep_caixapostal       VARCHAR(9)     NULL DEFAULT NULL,
  cei                   VARCHAR(20)    NULL DEFAULT NULL,
  numero                VARCHAR(10)    NULL DEFAULT NULL,
  TipoLogradouro        VARCHAR(20)    NULL DEFAULT NULL,
  TipoBairro            VARCHAR(20)    NULL DEFAULT NULL,
  CodContaPrestador     VARCHAR(20)    NULL DEFAULT NULL,
  CodContaTomador       VARCHAR(20)    NULL DEFAULT NULL,
  mercadoria            VARCHAR(60)    NULL DEFAULT NULL,
  CodPartFortes         VARCHAR(10)    NULL DEFAULT NULL,
  pais                  VARCHAR(40)    NULL DEFAULT NULL,
  email                 VARCHAR(100)   NULL DEFAULT NULL,
  Classificacao         VARCHAR(20)    NULL DEFAULT NULL,
  TipoMaterial          VARCHAR(20)    NULL DEFAULT NULL,
  TipoFornec            VARCHAR(20)    NULL DEFAULT NULL,
  banco                 VARCHAR(5)     NULL DEFAULT NULL,
  agencia               VARCHAR(10)    NULL DEFAULT NULL,
  contacorrente         VARCHAR(20)    NULL DEFAULT NULL,
  tipoconta1            VARCHAR(20)    NULL DEFAULT NULL,
  tipoconta2            VARCHAR(20)    NULL DEFAULT NULL,
  banco1                VARCHAR(5)     NULL DEFAULT NULL,
  agencia1              VARCHAR(10)    NULL DEFAULT NULL,
  contacorrente1        VARCHAR(20)    NULL DEFAULT NULL,
  titularconta1         VARCHAR(60)    NULL DEFAULT NULL,
  titularconta2         VARCHAR(60)    NULL DEFAULT NULL,
  -- not replicated
  limite_credito        DECIMAL(15,2)  NOT NULL DEFAULT 0,
  situacao              CHAR(1)        NOT NULL DEFAULT 'A',
  dtalteracao           DATETIME       NULL DEFAULT NULL,
  KEY idx_cadfornec_codfornec (codfornec),
  KEY idx_cadfornec_fornecedor (fornecedor)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

DROP TABLE IF EXISTS cadmarca;
CREATE TABLE cadmarca (
  codmarca              VARCHAR(10)    NULL DEFAULT NULL,
  marca                 VARCHAR(60)    NULL DEFAULT NULL,
  AlteraPrecoAutoRegiao CHAR(1)        NULL DEFAULT 'N',
  -- not replicated
  ativa                 CHAR(1)        NOT NULL DEFAULT 'S',
  dtalteracao           DATETIME       NULL DEFAULT NULL,
  KEY idx_cadmarca_codmarca (codmarca)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
