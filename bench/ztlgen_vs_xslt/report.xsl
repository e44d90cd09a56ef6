<?xml version="1.0"?>
<!-- One line per record, then the totals; the same text as report.ztl. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text" encoding="UTF-8"/>

  <xsl:template match="/records">
    <xsl:for-each select="record">
      <xsl:value-of select="concat(@id, ';', @name, ';', @region, ';', @qty, ';', @price, ';',
                                   @qty * @price, ';')"/>
      <xsl:choose>
        <xsl:when test="@qty * @price &gt;= 2500000">*</xsl:when>
        <xsl:otherwise>-</xsl:otherwise>
      </xsl:choose>
      <xsl:text>&#10;</xsl:text>
    </xsl:for-each>
    <xsl:value-of select="concat('total;records=', count(record), ';qty=', sum(record/@qty),
                                 ';price=', sum(record/@price),
                                 ';marked=', count(record[@qty * @price &gt;= 2500000]))"/>
    <xsl:text>&#10;</xsl:text>
  </xsl:template>
</xsl:stylesheet>
